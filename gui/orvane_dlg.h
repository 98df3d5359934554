// The main dialog and its browse edits.
#pragma once

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/frame.h>
#include <wx/panel.h>
#include <wx/radiobut.h>
#include <wx/textctrl.h>

#include "platform/spawn.h"

class COrvaneDlg;

// An edit with a browse button: picks a file or a folder. The edit itself is
// read-only; the owner hears of every pick.
class CQmBrowseCtrl : public wxPanel {
 public:
  CQmBrowseCtrl(wxWindow* parent, int id);

  void SetOwner(COrvaneDlg* owner) { owner_ = owner; }
  void EnableFileBrowseButton(const wxString& default_ext, const wxString& filter);
  void EnableFolderBrowseButton();

  wxString GetValue() const { return edit_->GetValue(); }
  void SetValue(const wxString& text);  // the owner hears of the change
  void MoveCaretToEnd();
  wxTextCtrl* edit() { return edit_; }

 private:
  void OnBrowse(wxCommandEvent&);
  void OnAfterUpdate();
  void OnSize(wxSizeEvent&);

  wxTextCtrl* edit_;
  wxButton* button_;
  COrvaneDlg* owner_ = nullptr;
  bool folder_mode_ = false;
  wxString default_ext_, filter_;
};

class COrvaneDlg : public wxFrame {
 public:
  // Control and menu ids.
  enum {
    IDC_INPUT = 1000, IDC_FILE = 1001, IDC_FOLDER = 1002, IDC_SEARCH = 1003,
    IDC_OUTPUT = 1004, IDC_SEARCH_STRING = 1005, IDC_CLOSE_PROMPT = 1006,
    IDC_CREATE_IMAGE = 1007, IDC_SUBFOLDERS = 1008, IDC_CSV_NAME = 1009,
    IDC_PROGRESS = 1011, IDC_FORMAT = 1012, IDC_HEADER = 1013, IDC_FIELD_FOLDER = 1014,
    IDC_FIELD_FILE = 1015, IDC_FIELD_SSTRING = 1016,
    IDC_HIDDEN_OK = 1, IDC_CLOSE = 2,
    // The menu's command values (32774, ...) lie above what wx accepts as an
    // id; they keep their order and distance below it.
    ID_MENU_BASE = 32774 - 0x4000,
    ID_APP_EXIT = ID_MENU_BASE, ID_APP_ABOUT = ID_MENU_BASE + 1, ID_COMMAND_HELP = ID_MENU_BASE + 2,
    ID_PASSWORD = ID_MENU_BASE + 6, ID_FRAME = ID_MENU_BASE + 8, ID_OPACITY = ID_MENU_BASE + 10,
  };

  COrvaneDlg();

  void UpdateControlStates();

 private:
  void CreateControls();
  void OnInitDialog();
  void SetDefaultButton(bool answer);
  void BrowseInputForFiles();

  void OnInputKindChanged(wxCommandEvent&);
  void OnSearch(wxCommandEvent&);
  void OnCommandLineHelp(wxCommandEvent&);
  void OnCreateImageClicked(wxCommandEvent&);
  void OnSearchStringChanged(wxCommandEvent&);
  void OnOutputFolderChanged(wxCommandEvent&);
  void OnCsvFileNameChanged(wxCommandEvent&);
  void OnPasswordSettings(wxCommandEvent&);
  void OnFrameSettings(wxCommandEvent&);
  void OnOpacitySettings(wxCommandEvent&);
  void OnAbout(wxCommandEvent&);
  void OnCharHook(wxKeyEvent&);
  void OnClose(wxCloseEvent&);
  void OnDestroy();

  // Runs argv in a terminal and waits, the dialog disabled but painted.
  bool RunAndWait(const std::vector<std::string>& argv, bool hold_open, bool busy_cursor);

  wxPanel* panel_;
  wxRadioButton* file_;
  wxRadioButton* folder_;
  CQmBrowseCtrl* input_;
  wxTextCtrl* search_string_;
  CQmBrowseCtrl* output_;
  wxTextCtrl* csv_name_;
  wxCheckBox *header_, *field_folder_, *field_file_, *field_sstring_;
  wxCheckBox *subfolders_, *progress_, *create_image_, *close_prompt_;
  wxChoice* format_;
  wxButton *search_, *close_, *hidden_ok_;

  int default_id_ = IDC_CLOSE;
  bool running_ = false;
  wxString password_;
  bool remembered_subfolder_ = false;
  int opacity_ = 10;
  unsigned frame_width_ = 1;
  unsigned frame_colour_ = 0xFF0000;
  std::string program_folder_;
};
