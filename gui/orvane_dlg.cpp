/*
 * Shows the main window, collects from it what a search needs, and runs the search program in a
 * terminal while the window is disabled. CreateControls has to run before OnInitDialog, which
 * loads the saved settings into the controls. A path picked in a browse field calls back into
 * UpdateControlStates, which refreshes the default button and the create-image box. OnSearch
 * copies the controls into search_inputs, and a command that is not refused goes to RunAndWait.
 * Password, frame and opacity have no control here: they live in members that the settings dialogs
 * change. Closing the window writes the state back to the profile.
 */
#include "gui/orvane_dlg.h"

#include <optional>

#include <wx/dirdlg.h>
#include <wx/evtloop.h>
#include <wx/filedlg.h>
#include <wx/menu.h>
#include <wx/msgdlg.h>
#include <wx/statbox.h>
#include <wx/stattext.h>
#include <wx/timer.h>
#include <wx/utils.h>

#include "gui/command_line.h"
#include "gui/dialog_rules.h"
#include "gui/layout.h"
#include "gui/option_dialogs.h"
#include "gui/orvane_app.h"
#include "gui/settings.h"
#include "platform/paths.h"

using namespace orvane;

namespace {

const wxString kPdfFilter = wxString::FromUTF8("PDFファイル(*.pdf)|*.pdf|すべて(*.*)|*.*");
const wxString kMessageTitle = "Orvane";

}  // namespace

// --- CQmBrowseCtrl ---------------------------------------------------------

CQmBrowseCtrl::CQmBrowseCtrl(wxWindow* parent, int id) : wxPanel(parent, wxID_ANY) {
  // The edit, not the panel, carries the caller's id, so its text events travel up to the main
  // window under that id.
  edit_ = new wxTextCtrl(this, id, wxEmptyString, wxDefaultPosition, wxDefaultSize, wxTE_READONLY);
  button_ = new wxButton(this, wxID_ANY, "...", wxDefaultPosition, wxDefaultSize, wxBU_EXACTFIT);
  button_->Bind(wxEVT_BUTTON, &CQmBrowseCtrl::OnBrowse, this);
  Bind(wxEVT_SIZE, &CQmBrowseCtrl::OnSize, this);
  // Its best size is that of the edit with the button beside it.
  wxSize e = edit_->GetBestSize(), b = button_->GetBestSize();
  SetInitialSize(wxSize(e.x + b.x, std::max(e.y, b.y)));
}

// The button keeps its best width at the right and the edit takes the rest: 200 pixels with a
// 30-pixel button gives 170 and 30. The max calls stop a very narrow panel from producing negative
// values.
void CQmBrowseCtrl::OnSize(wxSizeEvent&) {
  wxSize size = GetClientSize();
  int bw = button_->GetBestSize().x;
  edit_->SetSize(0, 0, std::max(size.x - bw, 0), size.y);
  button_->SetSize(std::max(size.x - bw, 0), 0, bw, size.y);
}

void CQmBrowseCtrl::EnableFileBrowseButton(const wxString& default_ext, const wxString& filter) {
  folder_mode_ = false;
  default_ext_ = default_ext;
  filter_ = filter;
}

void CQmBrowseCtrl::EnableFolderBrowseButton() { folder_mode_ = true; }

void CQmBrowseCtrl::SetValue(const wxString& text) { edit_->SetValue(text); }

// Scrolls a long path so that its end, where the file name is, can be seen.
void CQmBrowseCtrl::MoveCaretToEnd() {
  edit_->SetInsertionPointEnd();
  edit_->ShowPosition(edit_->GetLastPosition());
}

void CQmBrowseCtrl::OnBrowse(wxCommandEvent&) {
  wxString current = GetValue();
  wxString picked;
  if (folder_mode_) {
    wxDirDialog dlg(this, wxEmptyString, current);
    if (dlg.ShowModal() != wxID_OK) return;
    picked = dlg.GetPath();
  } else {
    wxString dir, name;
    if (!current.empty()) {
      // Finds the last slash: "/docs/a.pdf" gives "/docs" and "a.pdf". Without a slash the result
      // is -1, so Mid starts at 0 and the whole text becomes the name.
      int slash = current.Find('/', true);
      dir = slash == wxNOT_FOUND ? wxString() : current.Left(slash);
      name = current.Mid(slash + 1);
    }
    wxFileDialog dlg(this, wxEmptyString, dir, name, filter_, wxFD_OPEN);
    if (dlg.ShowModal() != wxID_OK) return;
    picked = dlg.GetPath();
  }
  // Not reached when the dialog is cancelled, so the old path then stays. SetValue sends its own
  // text event, so OnOutputFolderChanged has run for the output field before the owner is
  // refreshed.
  SetValue(picked);
  OnAfterUpdate();
}

void CQmBrowseCtrl::OnAfterUpdate() {
  MoveCaretToEnd();
  if (owner_) owner_->UpdateControlStates();
}

// --- COrvaneDlg ------------------------------------------------------------

COrvaneDlg::COrvaneDlg()
    : wxFrame(nullptr, wxID_ANY, "Sievra", wxDefaultPosition, wxDefaultSize,
              wxCAPTION | wxSYSTEM_MENU | wxMINIMIZE_BOX | wxCLOSE_BOX) {
  auto* file_menu = new wxMenu;
  file_menu->Append(ID_APP_EXIT, wxString::FromUTF8("終了(&E)"));
  auto* settings_menu = new wxMenu;
  settings_menu->Append(ID_PASSWORD, wxString::FromUTF8("PDF文書のパスワード(&P)..."));
  settings_menu->Append(ID_FRAME, wxString::FromUTF8("画像の枠線(&W)..."));
  settings_menu->Append(ID_OPACITY, wxString::FromUTF8("画像の不透明度(&T)..."));
  auto* help_menu = new wxMenu;
  help_menu->Append(ID_APP_ABOUT, wxString::FromUTF8("バージョン情報(&V)..."));
  help_menu->Append(ID_COMMAND_HELP, wxString::FromUTF8("コマンドライン ヘルプ(&C)..."));
  auto* bar = new wxMenuBar;
  bar->Append(file_menu, wxString::FromUTF8("ファイル(&F)"));
  bar->Append(settings_menu, wxString::FromUTF8("設定(&S)"));
  bar->Append(help_menu, wxString::FromUTF8("ヘルプ(&H)"));
  SetMenuBar(bar);

  panel_ = new wxPanel(this);
  panel_->SetFont(dialog_font(9));
  CreateControls();
  // Measured with the panel, whose font was set above, so that the window and the controls inside
  // it use the same units.
  SetClientSize(panel_->ConvertDialogToPixels(wxSize(282, 302)));

  Bind(wxEVT_RADIOBUTTON, &COrvaneDlg::OnInputKindChanged, this, IDC_FILE);
  Bind(wxEVT_RADIOBUTTON, &COrvaneDlg::OnInputKindChanged, this, IDC_FOLDER);
  Bind(wxEVT_BUTTON, &COrvaneDlg::OnSearch, this, IDC_SEARCH);
  Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { Close(); }, IDC_CLOSE);
  Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { Close(); }, IDC_HIDDEN_OK);
  Bind(wxEVT_CHECKBOX, &COrvaneDlg::OnCreateImageClicked, this, IDC_CREATE_IMAGE);
  Bind(wxEVT_TEXT, &COrvaneDlg::OnSearchStringChanged, this, IDC_SEARCH_STRING);
  Bind(wxEVT_TEXT, &COrvaneDlg::OnOutputFolderChanged, this, IDC_OUTPUT);
  Bind(wxEVT_TEXT, &COrvaneDlg::OnCsvFileNameChanged, this, IDC_CSV_NAME);
  Bind(wxEVT_MENU, [this](wxCommandEvent&) { Close(); }, ID_APP_EXIT);
  Bind(wxEVT_MENU, &COrvaneDlg::OnCommandLineHelp, this, ID_COMMAND_HELP);
  Bind(wxEVT_MENU, &COrvaneDlg::OnPasswordSettings, this, ID_PASSWORD);
  Bind(wxEVT_MENU, &COrvaneDlg::OnFrameSettings, this, ID_FRAME);
  Bind(wxEVT_MENU, &COrvaneDlg::OnOpacitySettings, this, ID_OPACITY);
  Bind(wxEVT_MENU, &COrvaneDlg::OnAbout, this, ID_APP_ABOUT);
  Bind(wxEVT_CHAR_HOOK, &COrvaneDlg::OnCharHook, this);
  Bind(wxEVT_CLOSE_WINDOW, &COrvaneDlg::OnClose, this);

  // The handlers are already bound, so text events from the SetValue calls in OnInitDialog reach
  // them. They may clear the close-prompt and progress boxes, which is why those boxes must be
  // restored after the texts.
  OnInitDialog();
}

// Controls are created in reading order, which the toolkit also takes as the Tab order. wxRB_GROUP
// on the first radio button starts the group that the second one joins.
void COrvaneDlg::CreateControls() {
  wxWindow* p = panel_;
  auto label = [p](const char* text, int x, int y, int cx, int cy) {
    place(p, new wxStaticText(p, wxID_ANY, wxString::FromUTF8(text)), x, y, cx, cy);
  };
  auto check = [p](int id, const char* text, int x, int y, int cx, int cy) {
    auto* box = new wxCheckBox(p, id, wxString::FromUTF8(text));
    place(p, box, x, y, cx, cy);
    return box;
  };
  auto button = [p](int id, const char* text, int x, int y, int cx, int cy) {
    auto* b = new wxButton(p, id, wxString::FromUTF8(text));
    place(p, b, x, y, cx, cy);
    return b;
  };

  label("検索対象：", 7, 8, 32, 8);
  file_ = new wxRadioButton(p, IDC_FILE, wxString::FromUTF8("ファイル"), wxDefaultPosition,
                            wxDefaultSize, wxRB_GROUP);
  place(p, file_, 46, 7, 35, 10);
  folder_ = new wxRadioButton(p, IDC_FOLDER, wxString::FromUTF8("フォルダー"));
  place(p, folder_, 87, 7, 42, 10);
  input_ = new CQmBrowseCtrl(p, IDC_INPUT);
  place(p, input_, 17, 22, 191, 14);
  label("検索文字列", 17, 45, 35, 8);
  search_string_ = new wxTextCtrl(p, IDC_SEARCH_STRING);
  place(p, search_string_, 25, 56, 100, 14);
  label("出力フォルダー", 7, 91, 40, 8);
  output_ = new CQmBrowseCtrl(p, IDC_OUTPUT);
  place(p, output_, 7, 102, 176, 14);
  place_exact(p, new wxStaticBox(p, wxID_ANY, wxString::FromUTF8("出力CSVファイル")), 7, 132, 123, 135);
  label("ファイル名", 17, 151, 27, 8);
  csv_name_ = new wxTextCtrl(p, IDC_CSV_NAME);
  place(p, csv_name_, 17, 162, 101, 14);
  header_ = check(IDC_HEADER, "ヘッダ行を記載", 24, 188, 57, 10);
  field_folder_ = check(IDC_FIELD_FOLDER, "各行にフォルダー名を記載", 24, 207, 86, 10);
  field_file_ = check(IDC_FIELD_FILE, "各行にファイル名を記載", 24, 226, 80, 10);
  field_sstring_ = check(IDC_FIELD_SSTRING, "各行に検索文字を記載", 24, 245, 81, 10);
  subfolders_ = check(IDC_SUBFOLDERS, "サブフォルダーのPDFファイルも検索", 157, 146, 109, 10);
  subfolders_->Disable();
  progress_ = check(IDC_PROGRESS, "進捗を表示", 157, 167, 49, 10);
  create_image_ = check(IDC_CREATE_IMAGE, "画像を生成", 157, 188, 49, 10);
  format_ = new wxChoice(p, IDC_FORMAT);
  place(p, format_, 211, 187, 48, 12);  // the list part of the template's height drops down
  close_prompt_ = check(IDC_CLOSE_PROMPT, "検索後にコマンドプロンプトを閉じる", 157, 209, 109, 10);
  search_ = button(IDC_SEARCH, "検索...", 171, 281, 50, 14);
  close_ = button(IDC_CLOSE, "閉じる", 225, 281, 50, 14);
  hidden_ok_ = button(IDC_HIDDEN_OK, "OK", 49, 281, 50, 14);
  close_->SetDefault();
}

void COrvaneDlg::BrowseInputForFiles() { input_->EnableFileBrowseButton("pdf", kPdfFilter); }

void COrvaneDlg::OnInitDialog() {
  // A window manager's own window menu takes no entries, so the About entry
  // lives in the Help menu only; the icon is the desktop's.
  restore_position(this, kMainWindowPos);
  main_settings s = load_main_settings(wxGetApp().profile());
  (s.folder_mode ? folder_ : file_)->SetValue(true);
  // Holds the subfolder tick while file mode shows the box cleared and disabled.
  remembered_subfolder_ = s.last_subfolder;
  input_->SetValue(from_utf8(s.input_name));
  input_->MoveCaretToEnd();
  output_->SetValue(from_utf8(s.output_folder));
  output_->MoveCaretToEnd();
  opacity_ = s.opacity;
  frame_width_ = s.frame_width;
  frame_colour_ = s.frame_colour;
  csv_name_->SetValue(from_utf8(s.csv_file));
  header_->SetValue(s.header);
  field_folder_->SetValue(s.field_folder);
  field_file_->SetValue(s.field_file);
  field_sstring_->SetValue(s.field_sstring);
  progress_->SetValue(s.progress);
  create_image_->SetValue(s.create_image);
  format_->Enable(s.create_image);
  format_->Append(wxString::FromUTF8("PNG形式"));
  format_->Append(wxString::FromUTF8("JPEG形式"));
  format_->Append(wxString::FromUTF8("TIFF形式"));
  // The index is also the image_format of search_inputs, so the three entries must keep this
  // order. A saved value outside 0 to 2 selects nothing.
  format_->SetSelection(s.image_format >= 0 && s.image_format <= 2 ? s.image_format : wxNOT_FOUND);
  close_prompt_->SetValue(s.close_prompt);

  if (s.folder_mode) {
    input_->EnableFolderBrowseButton();
    subfolders_->Enable();
    subfolders_->SetValue(remembered_subfolder_);
  } else {
    BrowseInputForFiles();
    subfolders_->Disable();
    subfolders_->SetValue(false);
  }
  create_image_->Enable(create_image_allowed(utf8(output_->GetValue())));
  hidden_ok_->Hide();
  input_->SetOwner(this);
  output_->SetOwner(this);
  output_->EnableFolderBrowseButton();
  // The search string is not among the restored settings, so it is still empty here and Close
  // becomes the default button.
  UpdateControlStates();
  program_folder_ = plat::executable_folder();
}

void COrvaneDlg::UpdateControlStates() {
  SetDefaultButton(search_possible(utf8(input_->GetValue()), utf8(search_string_->GetValue())));
  // A folder of one character, such as "/", disables the box and also removes its tick. The tick
  // does not come back when a longer folder is picked later.
  if (!create_image_allowed(utf8(output_->GetValue()))) {
    create_image_->Disable();
    create_image_->SetValue(false);
  } else {
    create_image_->Enable();
  }
}

// The id is remembered as well as being passed to the toolkit, because OnCharHook needs it to
// decide which button Enter presses.
void COrvaneDlg::SetDefaultButton(bool answer) {
  default_id_ = default_button(answer, utf8(search_string_->GetValue()));
  (default_id_ == IDC_SEARCH ? search_ : close_)->SetDefault();
}

void COrvaneDlg::OnSearchStringChanged(wxCommandEvent&) {
  // Asking about the input alone is enough, since default_button tests the search string itself.
  SetDefaultButton(!input_->GetValue().empty());
}

// Both radio buttons lead here, and the state of file_ tells which mode is now on. With a.pdf and
// b.pdf in "/docs", switching to file mode turns "/docs" into "/docs/a.pdf", and switching back
// gives "/docs" again.
void COrvaneDlg::OnInputKindChanged(wxCommandEvent&) {
  std::string text = utf8(input_->GetValue());
  if (file_->GetValue()) {
    // The tick must be read before the box is cleared; the other way round, false would be
    // remembered and the user's choice lost on the way back.
    remembered_subfolder_ = subfolders_->GetValue();
    subfolders_->SetValue(false);
    subfolders_->Disable();
    std::string next = input_for_file_mode(text);
    if (next != text) {
      input_->SetValue(from_utf8(next));
      input_->MoveCaretToEnd();
    }
    BrowseInputForFiles();
  } else {
    subfolders_->Enable();
    subfolders_->SetValue(remembered_subfolder_);
    std::string next = input_for_folder_mode(text);
    if (next != text) {
      input_->SetValue(from_utf8(next));
      input_->MoveCaretToEnd();
    }
    input_->EnableFolderBrowseButton();
  }
}

void COrvaneDlg::OnCreateImageClicked(wxCommandEvent&) { format_->Enable(create_image_->GetValue()); }

void COrvaneDlg::OnOutputFolderChanged(wxCommandEvent&) {
  // Without an output folder the rows go to the terminal, which must stay.
  if (output_->GetValue().empty()) close_prompt_->SetValue(false);
}

void COrvaneDlg::OnCsvFileNameChanged(wxCommandEvent&) {
  // Acts only when the name changes to empty; the box stays enabled and can be ticked again by
  // hand.
  if (csv_name_->GetValue().empty()) progress_->SetValue(false);
}

void COrvaneDlg::OnSearch(wxCommandEvent&) {
  search_inputs in;
  in.program_folder = program_folder_;
  in.input = utf8(input_->GetValue());
  in.search_string = utf8(search_string_->GetValue());
  in.output_folder = utf8(output_->GetValue());
  in.csv_name = utf8(csv_name_->GetValue());
  in.close_window = close_prompt_->GetValue();
  in.subfolders = subfolders_->GetValue();
  // Enabled and ticked are passed on separately, which leaves it to build_search_command to
  // combine them.
  in.create_image_enabled = create_image_->IsEnabled();
  in.create_image_checked = create_image_->GetValue();
  // Gives -1 when nothing is selected, which search_inputs counts as no format.
  in.image_format = format_->GetSelection();
  in.header = header_->GetValue();
  in.field_folder = field_folder_->GetValue();
  in.field_file = field_file_->GetValue();
  in.field_sstring = field_sstring_->GetValue();
  in.progress = progress_->GetValue();
  in.password = utf8(password_);
  in.opacity = opacity_;
  in.frame_width = frame_width_;
  in.frame_colour = frame_colour_;

  search_command cmd = build_search_command(in);
  // Comes before the refusal check, so the dialog shows the appended ".csv" even when the search
  // is then refused.
  if (cmd.csv_name_grew) csv_name_->SetValue(from_utf8(cmd.csv_name));
  if (cmd.refusal != search_refusal::none) {
    wxMessageBox(from_utf8(refusal_message(cmd.refusal)), kMessageTitle, wxOK, this);
    return;
  }
  RunAndWait(cmd.argv, !cmd.close_window, true);
}

void COrvaneDlg::OnCommandLineHelp(wxCommandEvent&) {
  // Does not go through build_search_command, so the help can be shown without an input or a
  // search string.
  RunAndWait(help_command(program_folder_), true, false);
}

// Returns true once child.poll() has reported true, whatever the program's own outcome was. A
// failed start returns false before the window is disabled, so nothing has to be undone on that
// path.
bool COrvaneDlg::RunAndWait(const std::vector<std::string>& argv, bool hold_open, bool busy_cursor) {
  std::vector<std::string> args;
  // Converted after the terminal command is put together, so that the words terminal_command adds
  // go through the same conversion as the program's arguments.
  for (const auto& a : plat::terminal_command(argv, hold_open)) args.push_back(native_argument(a));
  plat::child_process child;
  if (!child.start(args)) {
    wxMessageBox(from_utf8(kRunFailed), kMessageTitle, wxOK, this);
    return false;
  }
  // The optional makes the busy cursor conditional and lets it be released before the function
  // ends.
  std::optional<wxBusyCursor> busy;
  if (busy_cursor) busy.emplace();
  // Tells OnClose to refuse a close while this function is still on the stack and using the
  // window.
  running_ = true;
  // Must be read before Disable, which takes the focus away.
  wxWindow* focus = FindFocus();
  Disable();
  // A nested loop keeps the disabled window painted while the program runs.
  wxEventLoop loop;
  wxTimer timer;
  // The handler refers to `child` and `loop` on this stack frame. That holds because Run does not
  // return until Exit is called, and the timer is stopped before they go out of scope. The check
  // runs every 50 ms, about 20 times a second.
  timer.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
    if (child.poll()) loop.Exit();
  });
  timer.Start(50);
  loop.Run();
  timer.Stop();
  Enable();
  running_ = false;
  busy.reset();
  Raise();
  // Disabling the window took the keyboard from its control; give it back.
  if (focus) focus->SetFocus();
  return true;
}

// The dialog opens with the current password. The password is not part of what OnDestroy saves, so
// it lasts as long as this window.
void COrvaneDlg::OnPasswordSettings(wxCommandEvent&) {
  CPswdDlg dlg(this, password_);
  if (dlg.ShowModal() == wxID_OK) password_ = dlg.GetPassword();
}

// The dialog has already stored its values in the profile on OK; the copies taken here are what
// the next search uses, with the colour in its 0xRRGGBB form.
void COrvaneDlg::OnFrameSettings(wxCommandEvent&) {
  CWakuDlg dlg(this);
  if (dlg.ShowModal() == wxID_OK) {
    frame_width_ = dlg.GetWidth();
    frame_colour_ = dlg.GetCommandColour();
  }
}

void COrvaneDlg::OnOpacitySettings(wxCommandEvent&) {
  CAlphaDlg dlg(this);
  if (dlg.ShowModal() == wxID_OK) opacity_ = dlg.GetValue();
}

void COrvaneDlg::OnAbout(wxCommandEvent&) {
  CAboutDlg dlg(this);
  dlg.ShowModal();
}

void COrvaneDlg::OnCharHook(wxKeyEvent& e) {
  int key = e.GetKeyCode();
  if (key == WXK_ESCAPE) {
    Close();
    return;
  }
  if (key == WXK_RETURN || key == WXK_NUMPAD_ENTER) {
    // Enter presses the default button, unless a button has the focus.
    if (!wxDynamicCast(FindFocus(), wxButton)) {
      wxButton* b = default_id_ == IDC_SEARCH ? search_ : close_;
      // A made-up click runs the same bound handler as a real one. With the focus on a button, the
      // key is skipped instead, so that button gets it.
      wxCommandEvent click(wxEVT_BUTTON, b->GetId());
      click.SetEventObject(b);
      b->GetEventHandler()->ProcessEvent(click);
      return;
    }
  }
  e.Skip();
}

void COrvaneDlg::OnClose(wxCloseEvent& e) {
  // A close that cannot be vetoed goes ahead even while a program runs.
  if (running_ && e.CanVeto()) {
    e.Veto();
    return;
  }
  // The state has to be saved first, since it is read from the controls that Destroy takes down
  // with the window.
  OnDestroy();
  Destroy();
}

void COrvaneDlg::OnDestroy() {
  store_position(this, kMainWindowPos);
  main_close_state s;
  s.input = utf8(input_->GetValue());
  s.file_mode = file_->GetValue();
  s.folder_mode = folder_->GetValue();
  // Both subfolder values are needed. In file mode the box is cleared and the remembered one holds
  // the user's choice; in folder mode the box is current, as the remembered one is updated only on
  // a switch to file mode.
  s.remembered_subfolder = remembered_subfolder_;
  s.subfolder_checked = subfolders_->GetValue();
  s.output_folder = utf8(output_->GetValue());
  s.csv_file = utf8(csv_name_->GetValue());
  s.header = header_->GetValue();
  s.field_folder = field_folder_->GetValue();
  s.field_file = field_file_->GetValue();
  s.field_sstring = field_sstring_->GetValue();
  s.progress = progress_->GetValue();
  s.create_image = create_image_->GetValue();
  s.image_format = format_->GetSelection();
  s.close_prompt = close_prompt_->GetValue();
  // Frame and opacity are not in the state passed here: their dialogs stored them when OK was
  // pressed.
  save_main_settings(wxGetApp().profile(), s);
}
