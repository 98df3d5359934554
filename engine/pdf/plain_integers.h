// Integers written plainly, digits alone apart by white space, read straight
// from the next bytes of a stream's window by the loops that read thousands
// of them in a row (the references of a page's annotations, the header of
// an object stream), where a lexer call for each costs more than its bytes.
// Each integer starts among the first bytes of the window and is read eight
// digits at a time from the window itself, where enough bytes are left that
// no read passes its end. What it does not take whole, the caller leaves to
// the lexer, which reads it alike.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "engine/foundation/stream.h"
#include "engine/pdf/lexer_classes.h"

class pdf_plain_integers {
 public:
  // How far into the window an integer may start.
  static constexpr ptrdiff_t kLooked = 32;

  // Nothing is read where fewer bytes are left in the window than an
  // integer that starts at the bound and its end need.
  explicit pdf_plain_integers(const gf_stream* stm)
      : p_(stm->rp), limit_(stm->rp + kLooked), ready_(stm->wp - stm->rp > kLooked + 8) {}

  bool ready() const { return ready_; }

  // Skips white space; whether there was any.
  bool white() {
    const unsigned char* const from = p_;
    while (p_ < limit_ && (pdf_lex_classes::classes[*p_] & pdf_lex_classes::CLASS_WHITE)) p_++;
    return p_ != from;
  }

  // An integer of one to eight digits (which the lexer's readers take as
  // they are), ended by a byte of one of the classes ends.
  bool integer(int64_t* value, uint8_t ends) {
    if (p_ >= limit_) return false;
    if constexpr (std::endian::native == std::endian::little) {
      // The digits of eight bytes at once: a byte's top bit is set where it
      // is no digit, and the first such byte borrows or carries into none
      // below it, so that the lowest set bit ends the digits.
      constexpr uint64_t kOnes = 0x0101010101010101u;
      uint64_t w;
      std::memcpy(&w, p_, sizeof w);
      const uint64_t out = ((w + kOnes * (0x7F - '9')) | (w - kOnes * '0')) & kOnes * 0x80;
      const int n = out ? __builtin_ctzll(out) / 8 : 8;
      if (n == 0 || !(pdf_lex_classes::classes[p_[n]] & ends)) return false;
      // The digits moved to the top bytes, the first the most significant,
      // and joined by pairs, fours and eights.
      uint64_t x = (w << (8 * (8 - n))) & kOnes * 0x0F;
      x = x * (10 * 256 + 1) >> 8 & 0x00FF00FF00FF00FFu;
      x = x * (100 * 65536 + 1) >> 16 & 0x0000FFFF0000FFFFu;
      x = x * (10000 * (uint64_t{1} << 32) + 1) >> 32;
      *value = static_cast<int64_t>(x);
      p_ += n;
      return true;
    } else {
      const unsigned char* const from = p_;
      uint32_t v = 0;
      for (; p_ - from < 9 && static_cast<unsigned>(*p_ - '0') < 10; p_++) v = v * 10 + static_cast<uint32_t>(*p_ - '0');
      *value = v;
      return p_ != from && p_ - from <= 8 && (pdf_lex_classes::classes[*p_] & ends);
    }
  }

  // The byte read next; it and the one after it lie within the window.
  const unsigned char* at() const { return p_; }

  // Takes the bytes read so far, and extra more, out of the window.
  void consume(gf_stream* stm, ptrdiff_t extra = 0) const { stm->rp = const_cast<unsigned char*>(p_ + extra); }

 private:
  const unsigned char* p_;
  const unsigned char* const limit_;
  const bool ready_;
};
