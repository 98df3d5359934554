// Placing controls by dialog units, and the window-position rule, for wx.
#pragma once

#include <string>

#include <wx/font.h>
#include <wx/string.h>
#include <wx/toplevel.h>

namespace orvane {

// The Japanese face that stands in for the dialogs' fonts.
wxFont dialog_font(int points);

// Puts `ctrl` at the dialog-unit rectangle of `base` (whose font sets the
// units). GTK controls need more room than the units give: a control keeps
// at least its best size, widened to the right and centred on the rectangle
// vertically, so nothing is clipped.
void place(wxWindow* base, wxWindow* ctrl, int x, int y, int cx, int cy);

// The same without growing (group boxes and frames).
void place_exact(wxWindow* base, wxWindow* ctrl, int x, int y, int cx, int cy);

// Moves `win` to its saved position when the saved value allows it.
void restore_position(wxTopLevelWindow* win, const char* name);
void store_position(wxTopLevelWindow* win, const char* name);

// UTF-8 text of a toolkit string, and back.
std::string utf8(const wxString& s);
wxString from_utf8(const std::string& s);

// An argument for another program: the user's character set, or UTF-8 when
// the text has no form there.
std::string native_argument(const std::string& utf8_text);

}  // namespace orvane
