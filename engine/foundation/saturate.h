// Conversion of floating-point numbers to integers that stays defined for any
// value. Numbers from files (widths, versions, coordinates, matrices) can be
// anything a float holds, and a plain cast of a value outside the integer's
// range is undefined behaviour.
#pragma once

#include <limits>
#include <type_traits>

// Truncates toward zero like static_cast<T>; NaN gives 0, values beyond T's
// range give its ends. A float argument converts to double exactly, so the
// result is that of the float itself.
template <typename T>
constexpr T gf_saturate_cast(double v) {
  static_assert(std::is_integral_v<T> && !std::is_same_v<T, bool>);
  // Both ends as doubles, exactly: the lowest value is 0 or a power of two,
  // and one past the highest is a power of two.
  constexpr double lo = static_cast<double>(std::numeric_limits<T>::min());
  constexpr double past_hi = static_cast<double>(std::numeric_limits<T>::max() / 2 + 1) * 2.0;
  if (v != v) return 0;
  if (v >= past_hi) return std::numeric_limits<T>::max();
  if (v <= lo) return std::numeric_limits<T>::min();
  return static_cast<T>(v);
}
