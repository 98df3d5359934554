// Strict conversions between UTF-8 and UTF-16 (in the host's order), as
// iconv makes them between "UTF-8" and "UTF-16LE", without its descriptors
// and buffers: the file names of a walk are converted this way where the
// user's character set is UTF-8, several times for each file.
//
// A sequence that is no character fails the whole text: in UTF-8 a byte
// that starts none, an overlong form, a surrogate, a value past U+10FFFF,
// one cut short; in UTF-16 a surrogate without its partner. Noncharacters
// and a byte-order mark are characters like any other.
#pragma once

#include <string>
#include <string_view>

namespace plat {

// False, *out unchanged, when the text is no UTF-8.
bool utf8_to_utf16(std::string_view in, std::u16string* out);
// False, *out emptied, when the text is no UTF-16.
bool utf16_to_utf8(std::u16string_view in, std::string* out);

}  // namespace plat
