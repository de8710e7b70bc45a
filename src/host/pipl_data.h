// The effect's PiPL in its binary form, computed at compile time so that the same bytes
// serve as exported data on Linux and as the resource on Windows.
//
// Layout: u16 version 1, u32 0, u32 property count, then per property: vendor '8BIM',
// key, u32 0, u32 value length, value padded with zeros to a multiple of four.
// Four-character codes and integers are little-endian; strings carry a length byte,
// except the entry point, which is zero-terminated.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "host/effect_info.h"
#include "hostapi/pipl.h"

namespace pipl_data {

constexpr size_t Padded(size_t n) { return (n + 3) / 4 * 4; }

enum class ValueKind { U32, U16, PascalString, CString };

struct Property {
  uint32_t key;
  ValueKind kind;
  uint32_t number;
  std::string_view text;

  constexpr size_t RawLength() const {
    switch (kind) {
      case ValueKind::U32: return 4;
      case ValueKind::U16: return 2;
      case ValueKind::PascalString: return 1 + text.size();
      case ValueKind::CString: return text.size() + 1;
    }
    return 0;
  }
  // Strings count their padding; numbers count their own size.
  constexpr uint32_t StoredLength() const {
    const bool isString = kind == ValueKind::PascalString || kind == ValueKind::CString;
    return uint32_t(isString ? Padded(RawLength()) : RawLength());
  }
};

constexpr uint32_t Pair16(uint32_t high, uint32_t low) { return (high << 16) | low; }

constexpr std::array<Property, 13> kProperties{{
    {pipl::kKind, ValueKind::U32, pipl::kKindAEEffect, {}},
    {pipl::kName, ValueKind::PascalString, 0, effect_info::kName},
    {pipl::kCategory, ValueKind::PascalString, 0, effect_info::kCategory},
    {pipl::kCodeWin64X86, ValueKind::CString, 0, effect_info::kEntryPoint},
    {pipl::kPiPLVersionProp, ValueKind::U32, Pair16(2, 0), {}},
    {pipl::kSpecVersion, ValueKind::U32, Pair16(PF_AE_PLUG_IN_VERSION, PF_AE_PLUG_IN_SUBVERS), {}},
    {pipl::kEffectVersion, ValueKind::U32, effect_info::kVersion, {}},
    {pipl::kInfoFlags, ValueKind::U16, 0, {}},
    {pipl::kGlobalOutFlags, ValueKind::U32, effect_info::kOutFlags, {}},
    {pipl::kGlobalOutFlags2, ValueKind::U32, effect_info::kOutFlags2, {}},
    {pipl::kMatchName, ValueKind::PascalString, 0, effect_info::kMatchName},
    {pipl::kReservedInfo, ValueKind::U32, uint32_t(effect_info::kReservedInfo), {}},
    {pipl::kSupportURL, ValueKind::PascalString, 0, effect_info::kSupportUrl},
}};

constexpr size_t kHeaderSize = 2 + 4 + 4;
constexpr size_t kPropertyHeaderSize = 16;

constexpr size_t TotalSize() {
  size_t size = kHeaderSize;
  for (const Property& p : kProperties) size += kPropertyHeaderSize + Padded(p.RawLength());
  return size;
}

template <size_t N>
constexpr void PutLE(std::array<uint8_t, N>& out, size_t& at, uint32_t value, size_t bytes) {
  for (size_t i = 0; i < bytes; ++i) out[at++] = uint8_t(value >> (8 * i));
}

constexpr std::array<uint8_t, TotalSize()> Build() {
  std::array<uint8_t, TotalSize()> out{};
  size_t at = 0;
  PutLE(out, at, pipl::kPiPLVersion, 2);
  PutLE(out, at, 0, 4);
  PutLE(out, at, uint32_t(kProperties.size()), 4);
  for (const Property& p : kProperties) {
    PutLE(out, at, pipl::kVendor, 4);
    PutLE(out, at, p.key, 4);
    PutLE(out, at, 0, 4);
    PutLE(out, at, p.StoredLength(), 4);
    const size_t start = at;
    switch (p.kind) {
      case ValueKind::U32: PutLE(out, at, p.number, 4); break;
      case ValueKind::U16: PutLE(out, at, p.number, 2); break;
      case ValueKind::PascalString:
        out[at++] = uint8_t(p.text.size());
        for (char c : p.text) out[at++] = uint8_t(c);
        break;
      case ValueKind::CString:
        for (char c : p.text) out[at++] = uint8_t(c);
        out[at++] = 0;
        break;
    }
    at = start + Padded(at - start);  // zero padding is already in place
  }
  return out;
}

constexpr std::array<uint8_t, TotalSize()> kBytes = Build();

}  // namespace pipl_data
