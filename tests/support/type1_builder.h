// Type 1 programs made for tests: the clear text and the private part in
// the clear, put together with the private part encrypted, each glyph
// program a real one (hsbw, a line, endchar) encrypted with lenIV 4.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace type1_builder {

inline std::string encrypt(const std::string& plain, uint16_t key) {
  std::string out = plain;
  uint32_t r = key;
  for (char& ch : out) {
    const uint8_t c = uint8_t(uint8_t(ch) ^ (r >> 8));
    r = (c + r) * 52845u + 22719u;
    ch = char(c);
  }
  return out;
}

// A Type 1 number in a charstring.
inline std::string number(int v) {
  std::string s;
  if (v >= -107 && v <= 107) {
    s += char(v + 139);
  } else if (v >= 108 && v <= 1131) {
    s += char((v - 108) / 256 + 247);
    s += char((v - 108) % 256);
  } else if (v >= -1131 && v <= -108) {
    s += char((-v - 108) / 256 + 251);
    s += char((-v - 108) % 256);
  }
  return s;
}

// hsbw, a move and `lines` lines, endchar: encrypted with the charstring
// key.
inline std::string glyph_program(int width, int len_iv = 4, int lines = 1) {
  std::string plain = number(0) + number(width) + char(13) + number(100) + char(22);
  for (int i = 0; i < lines; i++) plain += number(i % 2 ? -200 : 200) + char(6);
  plain += std::string(1, char(9)) + char(14);
  if (len_iv < 0) return plain;
  return encrypt(std::string(size_t(len_iv), '\0') + plain, 4330);
}

struct glyph {
  std::string name;
  int width;
  int lines = 1;
};

struct font {
  std::string header = "%!PS-AdobeFont-1.0: Test 001.000\n";
  std::string matrix = "[0.001 0 0 0.001 0 0 ]";
  std::string bbox = "{-50 -250 1000 900 }";
  std::string info = "/Weight (Medium) readonly def\n/ItalicAngle 0 def\n/isFixedPitch false def\n";
  // StandardEncoding, or the entries of an array.
  std::string encoding = "256 array\n0 1 255 {1 index exch /.notdef put} for\ndup 65 /A put\ndup 66 /B put\nreadonly";
  std::string clear_extra;    // more keys of the clear text
  std::string private_extra;  // more keys of the private part
  int len_iv = 4;
  bool len_iv_key = false;  // whether /lenIV stands in the private part
  int subrs = 2;
  std::string rd = "RD", nd = "ND", np = "NP";
  std::vector<glyph> glyphs = {{".notdef", 0}, {"A", 600}, {"B", 550}};
  std::string after_charstrings = "end\nend\nreadonly put\nnoaccess put\ndup/FontName get exch definefont pop\n"
                                  "mark currentfile closefile\n";
  std::string eol = "\n";  // after eexec

  std::string clear_text() const {
    return header + "11 dict begin\n/FontType 1 def\n/FontMatrix " + matrix +
           "readonly def\n/FontName /Test def\n/FontBBox " + bbox + "readonly def\n/PaintType 0 def\n" +
           "/FontInfo 3 dict dup begin\n" + info + "end readonly def\n/Encoding " + encoding + " def\n" +
           clear_extra + "currentdict end\ncurrentfile eexec" + eol;
  }

  std::string private_text() const {
    std::string p = "dup /Private 8 dict dup begin\n/RD{string currentfile exch readstring pop}executeonly def\n"
                    "/ND{noaccess def}executeonly def\n/NP{noaccess put}executeonly def\n/MinFeature{16 16}ND\n"
                    "/password 5839 def\n";
    if (len_iv_key) p += "/lenIV " + std::to_string(len_iv) + " def\n";
    p += private_extra;
    if (subrs > 0) {
      p += "/Subrs " + std::to_string(subrs) + " array\n";
      for (int i = 0; i < subrs; i++) {
        std::string body = len_iv < 0 ? std::string(1, char(11)) : encrypt(std::string(size_t(len_iv), '\0') + char(11), 4330);
        p += "dup " + std::to_string(i) + " " + std::to_string(body.size()) + " " + rd + " " + body + " " + np + "\n";
      }
      p += "ND\n";
    }
    p += "2 index /CharStrings " + std::to_string(glyphs.size()) + " dict dup begin\n";
    for (const glyph& g : glyphs) {
      const std::string body = glyph_program(g.width, len_iv, g.lines);
      p += "/" + g.name + " " + std::to_string(body.size()) + " " + rd + " " + body + " " + nd + "\n";
    }
    return p + after_charstrings;
  }

  // The program as a PDF embeds it: clear text, the encrypted part (in
  // binary, or in hexadecimal digits, 64 to a line), the zeros and
  // cleartomark.
  std::string program(bool hex = false) const {
    std::string encrypted = encrypt(std::string(4, '\0') + private_text(), 55665);
    if (hex) {
      static const char kDigits[] = "0123456789abcdef";
      std::string digits;
      for (size_t i = 0; i < encrypted.size(); i++) {
        digits += kDigits[uint8_t(encrypted[i]) >> 4];
        digits += kDigits[uint8_t(encrypted[i]) & 15];
        if (i % 32 == 31) digits += '\n';
      }
      encrypted = digits;
    }
    return clear_text() + encrypted + "\n" + std::string(8, '\n') + std::string(512, '0') + "\ncleartomark\n";
  }
};

}  // namespace type1_builder
