#include "gui/orvane_app.h"

#include "gui/orvane_dlg.h"
#include "gui/settings.h"
#include "platform/spawn.h"

wxIMPLEMENT_APP(COrvaneApp);

bool COrvaneApp::OnInit() {
  if (!wxApp::OnInit()) return false;
  // The profile is named for the program file, as the registry key was.
  std::string name = plat::own_program_name();
  if (name.empty()) name = "Orvane";
  profile_ = std::make_unique<plat::profile>(plat::profile::default_path(orvane::kCompanyKey, name));
  auto* dlg = new COrvaneDlg();
  SetTopWindow(dlg);
  dlg->Show();
  return true;  // the program ends when the dialog closes
}
