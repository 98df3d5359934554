// The application object: it opens the profile and runs the main dialog.
#pragma once

#include <memory>

#include <wx/app.h>

#include "platform/profile.h"

class COrvaneApp : public wxApp {
 public:
  bool OnInit() override;
  plat::profile& profile() { return *profile_; }

 private:
  std::unique_ptr<plat::profile> profile_;
};

wxDECLARE_APP(COrvaneApp);
