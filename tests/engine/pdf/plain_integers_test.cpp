#include "engine/pdf/plain_integers.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/pdf_object_support.h"

namespace {

using pdf_test::ObjectTest;
using pdf_test::open_bytes;
using namespace pdf_lex_classes;

struct PlainIntegersTest : ObjectTest {
  // The integers read from the text, each ended as ends says, "-" where
  // the reader gives up, and how many bytes it took.
  std::string read(const std::string& text, int count, uint8_t ends) {
    gf_stream_holder stm(ctx, open_bytes(ctx, text, false));
    gf_peek_byte(ctx, stm.get());
    pdf_plain_integers in(stm.get());
    if (!in.ready()) return "not ready";
    std::string out;
    for (int i = 0; i < count; i++) {
      in.white();
      int64_t v = -1;
      if (!in.integer(&v, ends)) return out + "-";
      out += std::to_string(v) + " ";
    }
    const unsigned char* before = stm->rp;
    in.consume(stm.get());
    return out + "took " + std::to_string(stm->rp - before);
  }
};

TEST_F(PlainIntegersTest, ReadsDigitsAloneUpToEightOfThem) {
  const std::string pad(40, ' ');
  struct {
    std::string text;
    int count;
    uint8_t ends;
    std::string read;
  } cases[] = {
      {"1 0" + pad, 2, CLASS_WHITE, "1 0 took 3"},
      {"  65531\t11407428\n" + pad, 2, CLASS_WHITE, "65531 11407428 took 16"},
      {"00000001 99999999 " + pad, 2, CLASS_WHITE, "1 99999999 took 17"},
      {"123456789 " + pad, 1, CLASS_WHITE, "-"},
      {"12345678" + pad, 1, CLASS_WHITE, "12345678 took 8"},
      {"7/" + pad, 1, CLASS_WHITE, "-"},
      {"7/" + pad, 1, CLASS_WHITE | CLASS_DELIMITER, "7 took 1"},
      {"7a " + pad, 1, CLASS_WHITE | CLASS_DELIMITER, "-"},
      {"-7 " + pad, 1, CLASS_WHITE, "-"},
      {"7.5 " + pad, 1, CLASS_WHITE, "-"},
      {"%c\n7 " + pad, 1, CLASS_WHITE, "-"},
      // integers that start at the bound or before it, ended past it
      {pad + "7" + pad, 1, CLASS_WHITE, "-"},
      {std::string(31, ' ') + "7" + pad, 1, CLASS_WHITE, "7 took 32"},
      {std::string(24, ' ') + "12345678" + pad, 1, CLASS_WHITE, "12345678 took 32"},
      {std::string(25, ' ') + "123456789" + pad, 1, CLASS_WHITE, "-"},
      // windows too short for an integer at the bound and its end
      {std::string(40, '1'), 1, CLASS_WHITE, "not ready"},
      {"1 " + std::string(39, '1'), 1, CLASS_WHITE, "1 took 1"},
  };
  for (const auto& c : cases) EXPECT_EQ(read(c.text, c.count, c.ends), c.read) << c.text;
}

}  // namespace
