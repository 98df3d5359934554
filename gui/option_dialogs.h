// The option dialogs of the Settings menu, and the About dialog.
#pragma once

#include <wx/button.h>
#include <wx/dialog.h>
#include <wx/textctrl.h>

// Common to the option dialogs: the saved position is restored at set-up
// and written again when the window goes.
class COptionDlg : public wxDialog {
 protected:
  COptionDlg(wxWindow* parent, const char* title, int cx, int cy, const char* position_name);
  ~COptionDlg() override;
  void RestorePosition();

  // A numeric field that refuses any value outside [low, high] with a message.
  bool ExchangeInt(wxTextCtrl* edit, int low, int high, int& value);

 private:
  const char* position_name_;
};

class CPswdDlg : public COptionDlg {
 public:
  CPswdDlg(wxWindow* parent, const wxString& password);
  wxString GetPassword() const { return password_; }

 private:
  void OnInitDialog();
  void OnOK(wxCommandEvent&);

  wxTextCtrl* edit_;
  wxString password_;
};

// A button that shows a colour and offers a palette of 5 columns with an
// entry for other colours. It holds the colour as 0x00BBGGRR.
class CColourButton : public wxButton {
 public:
  CColourButton(wxWindow* parent, int id);
  void SetColor(unsigned colour_ref);
  unsigned GetColor() const { return colour_; }
  void SetOtherButtonLabel(const wxString& label) { other_label_ = label; }

 private:
  void OnClick(wxCommandEvent&);
  void Paint();

  unsigned colour_ = 0;
  wxString other_label_;
};

class CWakuDlg : public COptionDlg {
 public:
  explicit CWakuDlg(wxWindow* parent);
  unsigned GetWidth() const { return width_; }
  unsigned GetCommandColour() const { return command_colour_; }

 private:
  void OnInitDialog();
  void OnOK(wxCommandEvent&);

  wxTextCtrl* edit_;
  CColourButton* colour_button_;
  unsigned width_ = 1;
  unsigned colour_ref_ = 255;
  unsigned command_colour_ = 0xFF0000;
};

class CAlphaDlg : public COptionDlg {
 public:
  explicit CAlphaDlg(wxWindow* parent);
  int GetValue() const { return value_; }

 private:
  void OnInitDialog();
  void OnOK(wxCommandEvent&);

  wxTextCtrl* edit_;
  int value_ = 10;
};

class CAboutDlg : public wxDialog {
 public:
  explicit CAboutDlg(wxWindow* parent);
};
