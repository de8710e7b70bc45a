// Conversion between 32-bit floats and IEEE 754 half precision, for models whose tensors
// are float16.
#pragma once

#include <bit>
#include <cstdint>

// Narrows f to a half. Magnitudes below 2^-14 (half subnormals included) become a signed
// zero; too large values, infinities and NaNs become the signed infinity. The dropped bits
// round half away from zero (1 + 2^-11 gives 0x3C01), with a carry into the exponent.
inline uint16_t FloatToHalf(float f) {
  const uint32_t b = std::bit_cast<uint32_t>(f);
  const uint16_t sign = static_cast<uint16_t>((b >> 16) & 0x8000u);
  const int32_t e = static_cast<int32_t>((b >> 23) & 0xFFu) - 112;
  if (e <= 0) return sign;
  if (e >= 31) return static_cast<uint16_t>(sign | 0x7C00u);
  uint32_t h = sign | (uint32_t(e) << 10) | ((b >> 13) & 0x3FFu);
  h += (b >> 12) & 1u;
  return static_cast<uint16_t>(h);
}

// Widens a half exactly: subnormals, infinities and NaNs included.
inline float HalfToFloat(uint16_t h) {
  const uint32_t sign = uint32_t(h & 0x8000u) << 16;
  const uint32_t e = (h >> 10) & 0x1Fu;
  uint32_t m = h & 0x3FFu;
  if (e == 0x1F) return std::bit_cast<float>(sign | 0x7F800000u | (m << 13));
  if (e != 0) return std::bit_cast<float>(sign | ((e + 112) << 23) | (m << 13));
  if (m == 0) return std::bit_cast<float>(sign);
  // Subnormal: normalise the mantissa; the value is m * 2^-24.
  uint32_t exponent = 113;
  while ((m & 0x400u) == 0) {
    m <<= 1;
    --exponent;
  }
  return std::bit_cast<float>(sign | (exponent << 23) | ((m & 0x3FFu) << 13));
}
