// The classes of bytes the PDF lexer tells apart, shared with the readers
// that must end their tokens exactly where the lexer ends them.
#pragma once

#include <array>
#include <cstdint>

namespace pdf_lex_classes {

enum : uint8_t {
  CLASS_WHITE = 1,
  CLASS_DELIMITER = 2,
  CLASS_DIGIT = 4,
  CLASS_HEX = 8,
  CLASS_OCTAL = 16,
  CLASS_ESCAPE = 32,  // '#' in names
  CLASS_STRING_MARK = 64,  // the bytes a literal string does not take as they are
};

constexpr std::array<uint8_t, 256> make_classes() {
  std::array<uint8_t, 256> t{};
  for (int c : {0, 9, 10, 12, 13, 32}) t[c] |= CLASS_WHITE;
  for (int c : {'%', '(', ')', '/', '<', '>', '[', ']', '{', '}'}) t[c] |= CLASS_DELIMITER;
  for (int c = '0'; c <= '9'; c++) t[c] |= CLASS_DIGIT | CLASS_HEX;
  for (int c = '0'; c <= '7'; c++) t[c] |= CLASS_OCTAL;
  t['#'] |= CLASS_ESCAPE;
  for (int c : {'(', ')', '\\'}) t[c] |= CLASS_STRING_MARK;
  for (int c = 'a'; c <= 'f'; c++) t[c] |= CLASS_HEX;
  for (int c = 'A'; c <= 'F'; c++) t[c] |= CLASS_HEX;
  return t;
}
inline constexpr std::array<uint8_t, 256> classes = make_classes();

}  // namespace pdf_lex_classes
