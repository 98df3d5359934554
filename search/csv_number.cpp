#include "search/csv_number.h"

#include <cmath>
#include <cstdint>
#include <cstdio>

namespace {

// Powers of ten up to 1e10, exact in double. A float times one of them is
// exact too (its 24 bits and the 24 of 5^10 fit the 53 of a double), so the
// product is the value's digits with no rounding of its own.
constexpr double kPow10[11] = {1, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9, 1e10};

size_t by_printf(float v, char* out) {
  char text[kCsvNumberRoom + 1];
  const int n = std::snprintf(text, sizeof text, "%g", static_cast<double>(v));
  size_t len = n < 0 ? 0 : static_cast<size_t>(n) < kCsvNumberRoom ? static_cast<size_t>(n) : kCsvNumberRoom;
  for (size_t i = 0; i < len; ++i) out[i] = text[i];
  return len;
}

}  // namespace

size_t format_csv_number(float v, char* out) {
  const double a = std::fabs(static_cast<double>(v));
  if (!(a < 1e6) || v == 0) return by_printf(v, out);  // zero (of either sign), large, NaN
  // The first power that brings the value to six digits before the point:
  // its decimal exponent is 5 - k.
  int k = 0;
  while (k <= 10 && a * kPow10[k] < 1e5) ++k;
  if (k > 10) return by_printf(v, out);
  // Rounded to six digits as printf rounds them in the default rounding mode
  // (to nearest, ties to even), which the program keeps.
  int64_t digits = static_cast<int64_t>(std::nearbyint(a * kPow10[k]));
  int exponent = 5 - k;
  if (digits == 1000000) {
    digits = 100000;
    ++exponent;
  }
  if (exponent < -4 || exponent > 5) return by_printf(v, out);

  char d[6];
  for (int i = 5; i >= 0; --i, digits /= 10) d[i] = static_cast<char>('0' + digits % 10);
  const int point = exponent + 1;  // digits before the point (none below 1)
  int last = 5;                    // the last digit written: the fraction's trailing zeros go
  while (last >= point && d[last] == '0') --last;
  size_t n = 0;
  if (std::signbit(v)) out[n++] = '-';
  if (point <= 0) {
    out[n++] = '0';
    out[n++] = '.';
    for (int i = point; i < 0; ++i) out[n++] = '0';
    for (int i = 0; i <= last; ++i) out[n++] = d[i];
    return n;
  }
  for (int i = 0; i < point; ++i) out[n++] = d[i];
  if (last >= point) {
    out[n++] = '.';
    for (int i = point; i <= last; ++i) out[n++] = d[i];
  }
  return n;
}
