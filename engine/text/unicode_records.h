// Unicode character records: general category, canonical combining class,
// bidirectional class, East Asian width, script and line-break class of
// every code point assigned by Unicode 10.0, packed at build time from the
// Unicode Character Database. Code points not assigned by 10.0, and those
// from 0x110000 up, read record 0 (category Cn, class ON, script Unknown).
#pragma once

#include <cstdint>

struct gf_unicode_record {
  uint8_t category;
  uint8_t combining;
  uint8_t bidi;
  uint8_t east_asian_width;
  uint8_t script;
  uint8_t line_break;
};

// Bidirectional classes.
enum gf_bidi_class {
  GF_BIDI_L = 0, GF_BIDI_LRE, GF_BIDI_LRO, GF_BIDI_R, GF_BIDI_AL, GF_BIDI_RLE, GF_BIDI_RLO,
  GF_BIDI_PDF, GF_BIDI_EN, GF_BIDI_ES, GF_BIDI_ET, GF_BIDI_AN, GF_BIDI_CS, GF_BIDI_NSM,
  GF_BIDI_BN, GF_BIDI_B, GF_BIDI_S, GF_BIDI_WS, GF_BIDI_ON, GF_BIDI_LRI, GF_BIDI_RLI,
  GF_BIDI_FSI, GF_BIDI_PDI,
};

// General categories, in the order of their two-letter codes.
enum gf_unicode_category {
  GF_UCAT_CC, GF_UCAT_CF, GF_UCAT_CN, GF_UCAT_CO, GF_UCAT_CS, GF_UCAT_LL, GF_UCAT_LM,
  GF_UCAT_LO, GF_UCAT_LT, GF_UCAT_LU, GF_UCAT_MC, GF_UCAT_ME, GF_UCAT_MN, GF_UCAT_ND,
  GF_UCAT_NL, GF_UCAT_NO, GF_UCAT_PC, GF_UCAT_PD, GF_UCAT_PE, GF_UCAT_PF, GF_UCAT_PI,
  GF_UCAT_PO, GF_UCAT_PS, GF_UCAT_SC, GF_UCAT_SK, GF_UCAT_SM, GF_UCAT_SO, GF_UCAT_ZL,
  GF_UCAT_ZP, GF_UCAT_ZS,
};

// East Asian widths.
enum { GF_EAW_N, GF_EAW_A, GF_EAW_F, GF_EAW_H, GF_EAW_NA, GF_EAW_W };

// Scripts: the first numbers are fixed; the rest follow the first code
// point of each script, and Unknown is the last (gf_unicode_script_count - 1).
enum gf_unicode_script {
  GF_SCRIPT_COMMON = 0, GF_SCRIPT_LATIN, GF_SCRIPT_GREEK, GF_SCRIPT_CYRILLIC,
  GF_SCRIPT_ARMENIAN, GF_SCRIPT_HEBREW, GF_SCRIPT_ARABIC, GF_SCRIPT_SYRIAC, GF_SCRIPT_THAANA,
  GF_SCRIPT_DEVANAGARI, GF_SCRIPT_BENGALI, GF_SCRIPT_GURMUKHI, GF_SCRIPT_GUJARATI,
  GF_SCRIPT_ORIYA, GF_SCRIPT_TAMIL, GF_SCRIPT_TELUGU, GF_SCRIPT_KANNADA, GF_SCRIPT_MALAYALAM,
  GF_SCRIPT_SINHALA, GF_SCRIPT_THAI, GF_SCRIPT_LAO, GF_SCRIPT_TIBETAN, GF_SCRIPT_MYANMAR,
  GF_SCRIPT_GEORGIAN, GF_SCRIPT_HANGUL, GF_SCRIPT_ETHIOPIC, GF_SCRIPT_CHEROKEE,
  GF_SCRIPT_CANADIAN_ABORIGINAL, GF_SCRIPT_OGHAM, GF_SCRIPT_RUNIC, GF_SCRIPT_KHMER,
  GF_SCRIPT_MONGOLIAN, GF_SCRIPT_HIRAGANA, GF_SCRIPT_KATAKANA, GF_SCRIPT_BOPOMOFO,
  GF_SCRIPT_HAN, GF_SCRIPT_YI, GF_SCRIPT_OLD_ITALIC, GF_SCRIPT_GOTHIC, GF_SCRIPT_DESERET,
  GF_SCRIPT_INHERITED,
};

// The packed tables (generated source).
extern const gf_unicode_record gf_unicode_record_table[];
extern const unsigned char gf_unicode_index1[4352];
extern const unsigned short gf_unicode_index2[];
extern const unsigned short gf_unicode_index3[];
extern const int gf_unicode_script_count;

inline const gf_unicode_record* gf_unicode_record_of(int c) {
  if (c < 0 || c >= 0x110000) return &gf_unicode_record_table[0];
  unsigned b = gf_unicode_index1[c >> 8];
  unsigned e = gf_unicode_index2[b * 32 + ((c >> 3) & 31)];
  return &gf_unicode_record_table[gf_unicode_index3[e * 8 + (c & 7)]];
}

inline int gf_unicode_bidi_class(int c) { return gf_unicode_record_of(c)->bidi; }
inline int gf_unicode_script(int c) { return gf_unicode_record_of(c)->script; }
