// Conversion between 32-bit floats and IEEE 754 half precision, for models whose tensors
// are float16.
#pragma once

#include <bit>
#include <cstdint>

namespace speed {

// Narrows f to a half. Magnitudes below 2^-14 (half subnormals included) become a signed
// zero; too large values, infinities and NaNs become the signed infinity. The dropped bits
// round half away from zero (1 + 2^-11 gives 0x3C01), with a carry into the exponent.
inline uint16_t FloatToHalf(float f) {
  // Branch-free, so that the row loops that call it can be vectorised.
  const uint32_t b = std::bit_cast<uint32_t>(f);
  const uint32_t sign = (b >> 16) & 0x8000u;
  const int32_t e = static_cast<int32_t>((b >> 23) & 0xFFu) - 112;
  // The carry of the rounding may run into the exponent, up to 0x7C00 at most.
  const uint32_t rounded = ((uint32_t(e) << 10) | ((b >> 13) & 0x3FFu)) + ((b >> 12) & 1u);
  const uint32_t magnitude = e <= 0 ? 0u : (e >= 31 ? 0x7C00u : rounded);
  return static_cast<uint16_t>(sign | magnitude);
}

// Widens a half exactly: subnormals, infinities and NaNs included.
inline float HalfToFloat(uint16_t h) {
  // All three cases are computed and one is selected, so that row loops can be vectorised.
  const uint32_t sign = uint32_t(h & 0x8000u) << 16;
  const uint32_t shifted = uint32_t(h & 0x7FFFu) << 13;  // exponent and mantissa in place
  const uint32_t exponent = shifted & 0x0F800000u;
  const uint32_t normal = shifted + 0x38000000u;          // rebias 15 -> 127
  const uint32_t special = shifted | 0x70000000u;         // infinity or NaN
  // Zero or subnormal: m * 2^-24, exact in float as (2^-14 + m * 2^-24) - 2^-14.
  const uint32_t small = std::bit_cast<uint32_t>(std::bit_cast<float>(shifted + 0x38800000u) -
                                                 std::bit_cast<float>(0x38800000u));
  const uint32_t magnitude = exponent == 0x0F800000u ? special : (exponent != 0 ? normal : small);
  return std::bit_cast<float>(sign | magnitude);
}

}  // namespace speed
