/*
 * Turns the bytes of a PiPL into a PiPLInfo in one forward pass, then judges the result
 * separately. ParsePiPL reads a 10-byte header and, for each property, a 16-byte header and a
 * value padded to four bytes; it fails at the first one that does not fit, leaving the fields read
 * so far in place. CheckPiPL looks only at the meaning of the parsed fields, so a missing property
 * shows up there as an empty or zero field, not as a parse error.
 */
#include "core/pipl_reader.h"

#include "hostapi/effect.h"
#include "hostapi/pipl.h"

namespace velmo {
namespace {

// The reads and Skip do no bounds check: callers must ask Has for the bytes first.
class Reader {
 public:
  Reader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  // Compares against the bytes left instead of adding n to the position, which could wrap for a
  // huge n.
  bool Has(size_t n) const { return at_ <= size_ && size_ - at_ >= n; }
  uint32_t U32() { return uint32_t(U16()) | (uint32_t(U16()) << 16); }
  uint16_t U16() {
    const uint16_t v = uint16_t(data_[at_] | (data_[at_ + 1] << 8));
    at_ += 2;
    return v;
  }
  const uint8_t* Here() const { return data_ + at_; }
  void Skip(size_t n) { at_ += n; }
  size_t Remaining() const { return size_ - at_; }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t at_ = 0;
};

// The first byte counts the characters and must fit in the rest of the value: a length of 8 allows
// at most 7.
bool PascalString(const uint8_t* value, uint32_t length, std::string& out) {
  if (length < 1 || value[0] > length - 1) return false;
  out.assign(reinterpret_cast<const char*>(value + 1), value[0]);
  return true;
}

bool CString(const uint8_t* value, uint32_t length, std::string& out) {
  for (uint32_t i = 0; i < length; ++i) {
    if (value[i] == 0) {
      out.assign(reinterpret_cast<const char*>(value), i);
      return true;
    }
  }
  return false;
}

uint32_t LE32(const uint8_t* p) {
  return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

}  // namespace

// Puts the highest byte first, so 0x41424344 reads as ABCD.
std::string FourCCText(uint32_t code) {
  std::string s(4, ' ');
  for (int i = 0; i < 4; ++i) s[size_t(i)] = char((code >> (24 - 8 * i)) & 0xFF);
  return s;
}

bool ParsePiPL(const uint8_t* data, size_t size, PiPLInfo& info, std::string& error) {
  info = PiPLInfo{};
  Reader r(data, size);
  if (!data || !r.Has(10)) {
    error = "the PiPL is too short";
    return false;
  }
  if (r.U16() != pipl::kPiPLVersion) {
    error = "the PiPL has an unknown version";
    return false;
  }
  r.Skip(4);
  info.propertyCount = r.U32();
  for (uint32_t k = 0; k < info.propertyCount; ++k) {
    if (!r.Has(16)) {
      error = "the PiPL ends inside property " + std::to_string(k + 1);
      return false;
    }
    const uint32_t vendor = r.U32();
    const uint32_t key = r.U32();
    r.Skip(4);
    const uint32_t length = r.U32();
    // Computed in 64 bits because adding 3 to a length near the 32-bit limit would wrap to a tiny
    // size; a length of 5 pads to 8, and 0 stays 0.
    const uint64_t padded = (uint64_t(length) + 3) / 4 * 4;
    if (vendor != pipl::kVendor || !r.Has(size_t(padded))) {
      error = "property " + std::to_string(k + 1) + " of the PiPL is malformed";
      return false;
    }
    const uint8_t* v = r.Here();
    bool ok = true;
    // A value shorter than four bytes fails the property and leaves its field as it was.
    auto number = [&](uint32_t& out) {
      ok = length >= 4;
      if (ok) out = LE32(v);
    };
    switch (key) {
      case pipl::kKind: number(info.kind); break;
      case pipl::kName: ok = PascalString(v, length, info.name); break;
      case pipl::kCategory: ok = PascalString(v, length, info.category); break;
      case pipl::kCodeWin64X86: ok = CString(v, length, info.entryPoint); break;
      case pipl::kPiPLVersionProp: number(info.piplVersion); break;
      case pipl::kSpecVersion: number(info.specVersion); break;
      case pipl::kEffectVersion: number(info.effectVersion); break;
      case pipl::kInfoFlags:
        ok = length >= 2;
        if (ok) info.infoFlags = uint16_t(v[0] | (v[1] << 8));
        break;
      case pipl::kGlobalOutFlags: number(info.outFlags); break;
      case pipl::kGlobalOutFlags2: number(info.outFlags2); break;
      case pipl::kMatchName: ok = PascalString(v, length, info.matchName); break;
      case pipl::kReservedInfo: number(info.reservedInfo); break;
      case pipl::kSupportURL: ok = PascalString(v, length, info.supportUrl); break;
      default: break;  // properties this host does not use
    }
    if (!ok) {
      error = "the PiPL property '" + FourCCText(key) + "' is malformed";
      return false;
    }
    r.Skip(size_t(padded));
  }
  return true;
}

std::string CheckPiPL(const PiPLInfo& info) {
  if (info.kind != pipl::kKindAEEffect) return "the module is not an effect (kind '" + FourCCText(info.kind) + "')";
  if (info.name.empty()) return "the PiPL names no effect";
  if (info.matchName.empty()) return "the PiPL has no match name";
  if (info.entryPoint.empty()) return "the PiPL names no entry point";
  // Only the major half has to match; a different minor version is accepted.
  if ((info.specVersion >> 16) != PF_AE_PLUG_IN_VERSION) return "the effect speaks another version of the effect API";
  if (info.effectVersion == 0) return "the PiPL has no effect version";
  return {};
}

}  // namespace velmo
