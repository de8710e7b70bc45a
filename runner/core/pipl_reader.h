// Reads a module's binary PiPL back into its properties, and checks that it describes an
// effect this host can run.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace velmo {

struct PiPLInfo {
  uint32_t kind = 0;
  std::string name;
  std::string category;
  std::string entryPoint;  // the 64-bit x86 code entry
  std::string matchName;
  std::string supportUrl;
  uint32_t piplVersion = 0;    // major << 16 | minor
  uint32_t specVersion = 0;    // major << 16 | minor
  uint32_t effectVersion = 0;  // packed version word
  uint16_t infoFlags = 0;
  uint32_t outFlags = 0;
  uint32_t outFlags2 = 0;
  uint32_t reservedInfo = 0;
  uint32_t propertyCount = 0;
};

// Parses the bytes; false with a reason when they are not a well-formed PiPL.
bool ParsePiPL(const uint8_t* data, size_t size, PiPLInfo& info, std::string& error);

// Empty when the PiPL describes an effect with an entry point and the versions this host
// speaks; otherwise what is wrong.
std::string CheckPiPL(const PiPLInfo& info);

std::string FourCCText(uint32_t code);

}  // namespace velmo
