/*
 * Turns dialog units into pixels to place controls, moves windows to and from their positions in
 * the profile, and converts text between wxString and UTF-8. Both placing functions measure with
 * the font of `base`, so that font must be set before they are called.
 */
#include "gui/layout.h"

#include <wx/display.h>
#include <wx/gdicmn.h>
#include <wx/window.h>

#include "gui/orvane_app.h"
#include "gui/settings.h"

namespace orvane {

wxFont dialog_font(int points) {
  return wxFont(wxFontInfo(points).FaceName("IPAPGothic"));
}

void place_exact(wxWindow* base, wxWindow* ctrl, int x, int y, int cx, int cy) {
  ctrl->SetSize(wxRect(base->ConvertDialogToPixels(wxPoint(x, y)),
                       base->ConvertDialogToPixels(wxSize(cx, cy))));
}

void place(wxWindow* base, wxWindow* ctrl, int x, int y, int cx, int cy) {
  wxRect r(base->ConvertDialogToPixels(wxPoint(x, y)), base->ConvertDialogToPixels(wxSize(cx, cy)));
  wxSize best = ctrl->GetBestSize();
  if (best.x > r.width) r.width = best.x;
  if (best.y > r.height) {
    // Half of the extra height goes above: a rectangle at y 100, 20 high, with a best height of 30
    // becomes y 95, 30 high.
    r.y -= (best.y - r.height) / 2;
    r.height = best.y;
  }
  ctrl->SetSize(r);
}

void restore_position(wxTopLevelWindow* win, const char* name) {
  wxRect work = wxDisplay(static_cast<unsigned>(0)).GetClientArea();
  wxRect rect = win->GetRect();
  // GetRight and GetBottom name the last pixel inside the area, so 1 is added to get its far edge.
  auto at = saved_position(wxGetApp().profile(), name, work.GetRight() + 1, work.GetBottom() + 1,
                           rect.width, rect.height);
  if (at) win->Move(at->x, at->y);
}

void store_position(wxTopLevelWindow* win, const char* name) {
  wxPoint at = win->GetPosition();
  save_position(wxGetApp().profile(), name, {at.x, at.y});
}

std::string utf8(const wxString& s) {
  wxScopedCharBuffer b = s.utf8_str();
  return std::string(b.data(), b.length());
}

wxString from_utf8(const std::string& s) { return wxString::FromUTF8(s.data(), s.size()); }

std::string native_argument(const std::string& utf8_text) {
  wxString text = from_utf8(utf8_text);
  wxScopedCharBuffer b = text.mb_str(wxConvLibc);
  // A failed conversion yields an empty buffer; the second test tells it apart from text that was
  // empty anyway.
  if (b.length() == 0 && !utf8_text.empty()) return utf8_text;
  return std::string(b.data(), b.length());
}

}  // namespace orvane
