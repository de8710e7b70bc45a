// Constants of the binary PiPL: the property list through which a host learns what an
// effect module is before loading it.
#pragma once

#include <cstdint>

// A four-character code as the integer whose big-endian bytes are its characters.
constexpr uint32_t FourCC(const char (&code)[5]) {
  return (uint32_t(uint8_t(code[0])) << 24) | (uint32_t(uint8_t(code[1])) << 16) |
         (uint32_t(uint8_t(code[2])) << 8) | uint32_t(uint8_t(code[3]));
}

namespace pipl {
constexpr uint16_t kPiPLVersion = 1;
constexpr uint32_t kVendor = FourCC("8BIM");
constexpr uint32_t kKindAEEffect = FourCC("eFKT");

constexpr uint32_t kKind = FourCC("kind");
constexpr uint32_t kName = FourCC("name");
constexpr uint32_t kCategory = FourCC("catg");
constexpr uint32_t kCodeWin64X86 = FourCC("8664");
constexpr uint32_t kPiPLVersionProp = FourCC("ePVR");
constexpr uint32_t kSpecVersion = FourCC("eSVR");
constexpr uint32_t kEffectVersion = FourCC("eVER");
constexpr uint32_t kInfoFlags = FourCC("eINF");
constexpr uint32_t kGlobalOutFlags = FourCC("eGLO");
constexpr uint32_t kGlobalOutFlags2 = FourCC("eGL2");
constexpr uint32_t kMatchName = FourCC("eMNA");
constexpr uint32_t kReservedInfo = FourCC("aeFL");
constexpr uint32_t kSupportURL = FourCC("eURL");

// Resource identity on platforms that have resources.
constexpr uint32_t kResourceType = FourCC("PIPL");
constexpr uint16_t kResourceId = 16000;
constexpr uint16_t kResourceLanguage = 1033;
}  // namespace pipl
