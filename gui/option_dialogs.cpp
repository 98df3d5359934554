/*
 * Builds the password, frame, opacity and version dialogs in code. The constructor of an option
 * dialog creates the controls and then calls its own OnInitDialog, which places the window and
 * fills in the values; OK takes the values over and ends the modal loop, after which the caller
 * reads the getters. The frame and opacity dialogs load from and store to the shared profile,
 * while the password passes through the object alone. Colours travel in two byte orders, and
 * swap_red_blue stands at each crossing.
 */
#include "gui/option_dialogs.h"

#include <functional>

#include <wx/bitmap.h>
#include <wx/colordlg.h>
#include <wx/dcmemory.h>
#include <wx/msgdlg.h>
#include <wx/panel.h>
#include <wx/popupwin.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/valtext.h>

#include "gui/layout.h"
#include "gui/orvane_app.h"
#include "gui/settings.h"

using namespace orvane;

namespace {

wxStaticText* label(wxWindow* dlg, const char* text, int x, int y, int cx, int cy) {
  auto* t = new wxStaticText(dlg, wxID_ANY, wxString::FromUTF8(text));
  place(dlg, t, x, y, cx, cy);
  return t;
}

wxButton* button(wxWindow* dlg, int id, const char* text, int x, int y, int cx, int cy) {
  auto* b = new wxButton(dlg, id, wxString::FromUTF8(text));
  place(dlg, b, x, y, cx, cy);
  return b;
}

wxTextCtrl* number_edit(wxWindow* dlg, int x, int y, int cx, int cy) {
  auto* e = new wxTextCtrl(dlg, 1005, wxEmptyString, wxDefaultPosition, wxDefaultSize, wxTE_CENTRE,
                           wxTextValidator(wxFILTER_DIGITS));
  place(dlg, e, x, y, cx, cy);
  return e;
}

// Red sits in the low byte, so 0x0000FF gives (255, 0, 0), which is pure red.
wxColour to_colour(unsigned colour_ref) {
  return wxColour(colour_ref & 0xFF, (colour_ref >> 8) & 0xFF, (colour_ref >> 16) & 0xFF);
}

// The inverse of to_colour; any alpha in `c` is dropped.
unsigned to_colour_ref(const wxColour& c) {
  return static_cast<unsigned>(c.Red()) | (static_cast<unsigned>(c.Green()) << 8) |
         (static_cast<unsigned>(c.Blue()) << 16);
}

}  // namespace

// --- COptionDlg --------------------------------------------------------------

COptionDlg::COptionDlg(wxWindow* parent, const char* title, int cx, int cy, const char* position_name)
    : wxDialog(parent, wxID_ANY, wxString::FromUTF8(title), wxDefaultPosition, wxDefaultSize,
               wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX),
      position_name_(position_name) {
  // Their 8-point template font has the metrics of the main dialog's 9 points
  // here; at 8 points GTK's controls would not fit the units.
  SetFont(dialog_font(9));
  // The font has to be set before this, because the units are converted with the dialog's own
  // font.
  SetClientSize(ConvertDialogToPixels(wxSize(cx, cy)));
}

// Runs after Cancel as well as OK, so the position is kept even when the values are discarded. The
// name is held as a pointer, not a copy, and must outlive the dialog.
COptionDlg::~COptionDlg() { store_position(this, position_name_); }

// Centring is the fallback: restore_position then moves the window only if it gets a usable saved
// position. The size must be final by now, since that check is given the window's width and
// height.
void COptionDlg::RestorePosition() {
  CentreOnParent();
  restore_position(this, position_name_);
}

// `value` is written only on success. On a refusal the text is selected with the focus on it,
// ready to be typed over, and the false result makes OnOK return with the dialog still open.
bool COptionDlg::ExchangeInt(wxTextCtrl* edit, int low, int high, int& value) {
  ranged_int r = parse_ranged_int(utf8(edit->GetValue()), low, high);
  if (!r.value) {
    wxMessageBox(from_utf8(r.message), "Orvane", wxOK | wxICON_EXCLAMATION, this);
    edit->SetFocus();
    edit->SelectAll();
    return false;
  }
  value = *r.value;
  return true;
}

// --- CPswdDlg ----------------------------------------------------------------

CPswdDlg::CPswdDlg(wxWindow* parent, const wxString& password)
    : COptionDlg(parent, "パスワード設定", 161, 86, kPswdDlgPos), password_(password) {
  button(this, wxID_OK, "OK", 50, 65, 50, 14)->SetDefault();
  button(this, wxID_CANCEL, "キャンセル", 104, 65, 50, 14);
  label(this, "PDF文書のパスワードを指定します。", 7, 7, 114, 8);
  label(this, "（１つだけ指定できます。）", 26, 17, 80, 8);
  edit_ = new wxTextCtrl(this, 1017, wxEmptyString, wxDefaultPosition, wxDefaultSize, wxTE_PASSWORD);
  place(this, edit_, 19, 35, 114, 14);
  Bind(wxEVT_BUTTON, &CPswdDlg::OnOK, this, wxID_OK);
  // Called directly, as no event is bound to it, and last, because it fills edit_.
  OnInitDialog();
}

void CPswdDlg::OnInitDialog() {
  RestorePosition();
  edit_->SetValue(password_);
}

// Cancel does not come here, so password_ then still holds the text the dialog was opened with.
void CPswdDlg::OnOK(wxCommandEvent&) {
  password_ = edit_->GetValue();
  EndModal(wxID_OK);
}

// --- CColourButton -----------------------------------------------------------

namespace {

// The 20 colours of the palette, as 0xRRGGBB, in rows of five.
const unsigned kPalette[20] = {
    0x000000, 0x800000, 0x008000, 0x808000, 0x000080, 0x800080, 0x008080, 0xC0C0C0,
    0xC0DCC0, 0xA6CAF0, 0xFFFBF0, 0xA0A0A4, 0x808080, 0xFF0000, 0x00FF00, 0xFFFF00,
    0x0000FF, 0xFF00FF, 0x00FFFF, 0xFFFFFF,
};

// The callbacks are captured by copy in the handlers, because the constructor's parameters are
// gone by the time a click arrives. Both handlers dismiss the popup before calling back.
class colour_palette : public wxPopupTransientWindow {
 public:
  colour_palette(CColourButton* owner, const wxString& other_label,
                 std::function<void(unsigned)> picked, std::function<void()> other)
      : wxPopupTransientWindow(owner, wxBORDER_SIMPLE) {
    auto* grid = new wxGridSizer(5, 2, 2);
    for (unsigned rgb : kPalette) {
      auto* swatch = new wxPanel(this, wxID_ANY, wxDefaultPosition, wxSize(20, 20), wxBORDER_SIMPLE);
      swatch->SetBackgroundColour(wxColour((rgb >> 16) & 0xFF, (rgb >> 8) & 0xFF, rgb & 0xFF));
      swatch->Bind(wxEVT_LEFT_UP, [this, rgb, picked](wxMouseEvent&) {
        Dismiss();
        // The palette is 0xRRGGBB but the button holds 0x00BBGGRR: red, 0xFF0000, is handed over
        // as 0x0000FF.
        picked(swap_red_blue(rgb));
      });
      grid->Add(swatch);
    }
    auto* more = new wxButton(this, wxID_ANY, other_label);
    more->Bind(wxEVT_BUTTON, [this, other](wxCommandEvent&) {
      Dismiss();
      other();
    });
    auto* column = new wxBoxSizer(wxVERTICAL);
    column->Add(grid, 0, wxALL, 4);
    column->Add(more, 0, wxEXPAND | wxLEFT | wxRIGHT | wxBOTTOM, 4);
    SetSizerAndFit(column);
  }
};

}  // namespace

CColourButton::CColourButton(wxWindow* parent, int id) : wxButton(parent, id, wxEmptyString) {
  Bind(wxEVT_BUTTON, &CColourButton::OnClick, this);
}

void CColourButton::SetColor(unsigned colour_ref) {
  colour_ = colour_ref;
  Paint();
}

void CColourButton::Paint() {
  wxSize size = GetClientSize();
  // Leaves a margin inside the button, with a floor that keeps the bitmap size positive: a 20 by
  // 18 client area would give 4 by 4 and is raised to 8 by 6.
  int w = std::max(size.x - 16, 8), h = std::max(size.y - 14, 6);
  wxBitmap swatch(w, h);
  {
    // The inner scope ends the DC before SetBitmap, since a bitmap should not be used elsewhere
    // while it is still selected into a DC.
    wxMemoryDC dc(swatch);
    dc.SetBackground(wxBrush(to_colour(colour_)));
    dc.Clear();
    dc.SetPen(*wxBLACK_PEN);
    dc.SetBrush(*wxTRANSPARENT_BRUSH);
    dc.DrawRectangle(0, 0, w, h);
  }
  SetBitmap(swatch);
}

void CColourButton::OnClick(wxCommandEvent&) {
  auto* popup = new colour_palette(
      this, other_label_, [this](unsigned c) { SetColor(c); },
      [this]() {
        // Puts the modal colour dialog off until the popup's click handler has returned. It opens
        // on the current colour, and cancelling it leaves colour_ as it was.
        CallAfter([this]() {
          wxColourData data;
          data.SetColour(to_colour(colour_));
          wxColourDialog dlg(this, &data);
          if (dlg.ShowModal() == wxID_OK) SetColor(to_colour_ref(dlg.GetColourData().GetColour()));
        });
      });
  // Passing the button's height as the size lets the popup open below the button instead of
  // covering it.
  popup->Position(ClientToScreen(wxPoint(0, 0)), wxSize(0, GetSize().y));
  popup->Popup();
}

// --- CWakuDlg ----------------------------------------------------------------

CWakuDlg::CWakuDlg(wxWindow* parent) : COptionDlg(parent, "枠線設定", 193, 91, kRectangleDlgPos) {
  button(this, wxID_OK, "設定", 82, 70, 50, 14)->SetDefault();
  button(this, wxID_CANCEL, "キャンセル", 136, 70, 50, 14);
  label(this, "画像に表示する矩形を設定します。", 7, 7, 114, 8);
  label(this, "矩形の線幅", 17, 27, 40, 8);
  edit_ = number_edit(this, 23, 38, 50, 14);
  label(this, "矩形の線色", 105, 27, 40, 8);
  colour_button_ = new CColourButton(this, 1021);
  place(this, colour_button_, 108, 38, 50, 14);
  Bind(wxEVT_BUTTON, &CWakuDlg::OnOK, this, wxID_OK);
  OnInitDialog();
}

// Starts from the profile, not from the main dialog's copies. All three colour and width members
// are set here, so the getters hold usable values even before OK.
void CWakuDlg::OnInitDialog() {
  RestorePosition();
  const plat::profile& p = wxGetApp().profile();
  width_ = frame_dialog_width(p);
  edit_->SetValue(wxString::Format("%d", static_cast<int>(width_)));
  colour_button_->SetOtherButtonLabel(wxString::FromUTF8("他の色..."));
  colour_ref_ = frame_dialog_colour_ref(p);
  colour_button_->SetColor(colour_ref_);
  command_colour_ = swap_red_blue(colour_ref_);
}

void CWakuDlg::OnOK(wxCommandEvent&) {
  int width = 0;
  // A width such as 0 or 101 is refused here, before any member or the profile has been changed.
  if (!ExchangeInt(edit_, 1, 100, width)) return;
  width_ = static_cast<unsigned>(width);
  colour_ref_ = colour_button_->GetColor();
  store_frame_settings(wxGetApp().profile(), width, colour_ref_);
  // The main dialog needs the 0xRRGGBB form: a colour_ref_ of 255, which is red, becomes 0xFF0000.
  command_colour_ = swap_red_blue(colour_ref_);
  EndModal(wxID_OK);
}

// --- CAlphaDlg ---------------------------------------------------------------

CAlphaDlg::CAlphaDlg(wxWindow* parent) : COptionDlg(parent, "画像透明度", 133, 87, kAlphaDlgPos) {
  button(this, wxID_OK, "設定", 22, 66, 50, 14)->SetDefault();
  button(this, wxID_CANCEL, "キャンセル", 76, 66, 50, 14);
  label(this, "画像の透明度を設定します。", 7, 7, 94, 8);
  edit_ = number_edit(this, 23, 26, 48, 14);
  label(this, "2 から 10 の値を指定できます。", 26, 43, 100, 8);
  Bind(wxEVT_BUTTON, &CAlphaDlg::OnOK, this, wxID_OK);
  OnInitDialog();
}

void CAlphaDlg::OnInitDialog() {
  RestorePosition();
  value_ = opacity_dialog_value(wxGetApp().profile());
  edit_->SetValue(wxString::Format("%d", value_));
}

void CAlphaDlg::OnOK(wxCommandEvent&) {
  int value = 0;
  // The limits match the range named in the label; 1 or 11 leaves both value_ and the profile
  // untouched.
  if (!ExchangeInt(edit_, 2, 10, value)) return;
  value_ = value;
  store_opacity(wxGetApp().profile(), value);
  EndModal(wxID_OK);
}

// --- CAboutDlg ---------------------------------------------------------------

CAboutDlg::CAboutDlg(wxWindow* parent)
    : wxDialog(parent, wxID_ANY, wxString::FromUTF8("バージョン情報 Orvane")) {
  SetFont(dialog_font(9));
  auto* column = new wxBoxSizer(wxVERTICAL);
  column->Add(new wxStaticText(this, wxID_ANY, "Orvane, Version 1.0"), 0, wxALL, 12);
  column->Add(CreateButtonSizer(wxOK), 0, wxALIGN_RIGHT | wxALL, 8);
  SetSizerAndFit(column);
  // Centred last, once the fit to the sizer has fixed the size.
  CentreOnParent();
}
