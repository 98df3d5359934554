#include "search/csv_number.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

std::string written(float v) {
  char out[kCsvNumberRoom];
  return std::string(out, format_csv_number(v, out));
}

std::string printed(float v) {
  char out[64];
  std::snprintf(out, sizeof out, "%g", static_cast<double>(v));
  return out;
}

TEST(CsvNumberTest, WritesWhatPrintfWrites) {
  struct Case {
    float v;
    const char* text;
  } cases[] = {
      {0, "0"}, {-0.0f, "-0"}, {1, "1"}, {72, "72"}, {100.5f, "100.5"}, {-112.25f, "-112.25"},
      {0.000123456789f, "0.000123457"}, {1234567.0f, "1.23457e+06"}, {1e-7f, "1e-07"},
      {999999.5f, "1e+06"},      // rounds up into exponent notation
      {999999.4f, "999999"},     // stays below it
      {123456.5f, "123456"},     // a tie goes to the even digit
      {123457.5f, "123458"},
      {0.0001f, "0.0001"},       // the first value of fixed notation
      {9.99999e-05f, "9.99999e-05"},
      {612.0001f, "612"},        // trailing zeros and the point go
      {INFINITY, "inf"}, {-INFINITY, "-inf"},
  };
  for (const Case& c : cases) EXPECT_EQ(written(c.v), c.text) << c.text;
  EXPECT_EQ(written(NAN), printed(NAN));
}

// Floats across the whole fixed range and past both its ends, a sample of
// every binade of either sign.
TEST(CsvNumberTest, AgreesWithPrintfAcrossTheFixedRange) {
  for (uint32_t bits = (127u - 18) << 23; bits < (127u + 21) << 23; bits += 4099) {
    for (uint32_t sign : {0u, 1u << 31}) {
      const uint32_t b = bits | sign;
      float v;
      std::memcpy(&v, &b, sizeof v);
      ASSERT_EQ(written(v), printed(v)) << std::hex << b;
    }
  }
}

}  // namespace
