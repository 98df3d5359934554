// The user's character set (the ANSI code page of Windows) and conversions
// between it, UTF-16 and UTF-8.
//
// The character set is that of the user's locale: LC_CTYPE is taken from the
// environment (setlocale(LC_CTYPE, "")), LC_NUMERIC stays "C" so that "%g"
// always prints a dot, and nl_langinfo(CODESET) names the set. When that is
// plain ASCII (the C/POSIX locale) UTF-8 is used. Conversions go through
// iconv and fail, rather than substitute, on a character the target cannot
// hold or on a malformed input.
#pragma once

#include <string>
#include <string_view>

namespace plat {

// Sets LC_CTYPE from the environment and settles the user's character set.
// Called once at program start; the conversions call it when nobody did.
void init_codepage();

// The iconv name of the user's character set ("UTF-8", "SHIFT_JIS", ...).
const std::string& ansi_charset();

bool ansi_to_utf16(std::string_view in, std::u16string* out);
bool utf16_to_ansi(std::u16string_view in, std::string* out);
bool utf8_to_ansi(std::string_view in, std::string* out);

// Text of this program (UTF-8 in the source) in the user's character set;
// the text itself when it cannot be converted, so a message is never lost.
std::string to_ansi(std::string_view utf8);

// Between two named character sets (for the fixed "CP932" of font names).
bool convert(const char* from, const char* to, std::string_view in, std::string* out);

// Conversions that never fail, for text shown to the user as it comes: what
// cannot be converted (a character the target cannot hold, a sequence that
// is no character, an incomplete one at the end) becomes "?", as the Windows
// conversions put their default character in its place. `from` is a set of
// byte sequences or "UTF-16LE"; both sets keep ASCII as it is.
std::string convert_lossy(const char* from, const char* to, std::string_view in);
std::u16string ansi_to_utf16_lossy(std::string_view in);
std::string utf16_to_ansi_lossy(std::u16string_view in);
std::u16string utf8_to_utf16_lossy(std::string_view in);

}  // namespace plat
