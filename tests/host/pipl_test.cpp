/*
 * Checks the effect's PiPL resource, the property list by which the host recognises a plug-in,
 * from both sides. The first test walks the raw bytes with its own small reader, so a mistake in
 * the production parser cannot hide a wrong byte. The second loads the built module and expects
 * the same values in parsed form. The last damages single bytes and separates what parsing refuses
 * from what only the later check refuses.
 */
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/effect_module.h"
#include "core/pipl_reader.h"
#include "host/pipl_data.h"

namespace {

const std::vector<uint8_t> kBytes(pipl_data::kBytes.begin(), pipl_data::kBytes.end());

// Reads four bytes, lowest first, so 06 00 00 06 gives 0x06000006. There is no bounds check: at +
// 3 must lie inside the vector. The casts come before the shifts because a byte of 0x80 or more
// shifted by 24 would not fit an int.
uint32_t LE32(const std::vector<uint8_t>& b, size_t at) {
  return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 |
         uint32_t(b[at + 3]) << 24;
}

struct Prop {
  std::string key;
  uint32_t length;
  std::vector<uint8_t> value;  // padded
};

std::vector<Prop> Properties(const std::vector<uint8_t>& b) {
  std::vector<Prop> props;
  // The properties start after a 10-byte header: two bytes, a 32-bit value at 2 and the property
  // count at 6.
  size_t at = 10;
  for (uint32_t k = 0; k < LE32(b, 6); ++k) {
    Prop p;
    // The four-character codes are stored as little-endian numbers, so '8BIM' reads backwards in
    // the bytes. The key is turned round below for the same reason.
    EXPECT_EQ(std::string(b.begin() + long(at), b.begin() + long(at) + 4), "MIB8");
    p.key.assign(b.begin() + long(at) + 4, b.begin() + long(at) + 8);
    std::reverse(p.key.begin(), p.key.end());
    EXPECT_EQ(LE32(b, at + 8), 0u);
    p.length = LE32(b, at + 12);
    // Values are padded to a multiple of four: a length of 2 takes 4 bytes, and 12 stays 12. The
    // next property starts after the padding, not after the stated length.
    const size_t padded = (p.length + 3) / 4 * 4;
    p.value.assign(b.begin() + long(at) + 16, b.begin() + long(at + 16 + padded));
    at += 16 + padded;
    props.push_back(p);
  }
  // The walk must end exactly on the last byte; leftover bytes or a wrong length show up here.
  EXPECT_EQ(at, b.size());
  return props;
}

TEST(PiPLBytes, HeaderAndPropertiesInOrder) {
  ASSERT_GE(kBytes.size(), 10u);
  EXPECT_EQ(kBytes[0], 1);
  EXPECT_EQ(kBytes[1], 0);
  EXPECT_EQ(LE32(kBytes, 2), 0u);
  EXPECT_EQ(LE32(kBytes, 6), 13u);
  const auto props = Properties(kBytes);
  const std::vector<std::string> keys = {"kind", "name", "catg", "8664", "ePVR", "eSVR", "eVER",
                                         "eINF", "eGLO", "eGL2", "eMNA", "aeFL", "eURL"};
  ASSERT_EQ(props.size(), keys.size());
  for (size_t i = 0; i < keys.size(); ++i) EXPECT_EQ(props[i].key, keys[i]);

  auto text = [](const Prop& p) { return std::string(p.value.begin(), p.value.end()); };
  EXPECT_EQ(text(props[0]), std::string("TKFe"));  // 'eFKT' little-endian
  EXPECT_EQ(props[1].length, 12u);
  // A length byte of 11 and then 11 characters make 12. The explicit size matters for the strings
  // with zero bytes, which would otherwise be cut at the first one.
  EXPECT_EQ(text(props[1]), std::string("\x0BVelmo Speed", 12));
  EXPECT_EQ(props[2].length, 8u);
  EXPECT_EQ(text(props[2]), std::string("\x05Velmo\0\0", 8));
  EXPECT_EQ(props[3].length, 12u);
  EXPECT_EQ(text(props[3]), std::string("EffectMain\0\0", 12));
  EXPECT_EQ(props[4].length, 4u);
  EXPECT_EQ(LE32(props[4].value, 0), 0x00020000u);
  EXPECT_EQ(LE32(props[5].value, 0), (13u << 16) | 29u);
  EXPECT_EQ(LE32(props[6].value, 0), 0x00091601u);
  // The one length here that is not a multiple of four: 2 is stated, yet four bytes are stored.
  EXPECT_EQ(props[7].length, 2u);
  EXPECT_EQ(props[7].value, (std::vector<uint8_t>{0, 0, 0, 0}));
  EXPECT_EQ(LE32(props[8].value, 0), 0x06000006u);
  EXPECT_EQ(LE32(props[9].value, 0), 0x00001400u);
  EXPECT_EQ(text(props[10]), std::string("\x0BVELMO Speed", 12));
  EXPECT_EQ(LE32(props[11].value, 0), 8u);
  const Prop& url = props[12];
  EXPECT_EQ(url.length % 4, 0u);
  EXPECT_EQ(url.value[0], std::strlen(effect_info::kSupportUrl));
}

TEST(PiPLReader, ReadsBackWhatTheLoadedModuleCarries) {
  std::string error;
  auto module = velmo::EffectModule::Load(VELMO_MODULE_PATH, error);
  ASSERT_TRUE(module) << error;
  const velmo::PiPLInfo& p = module->pipl();
  EXPECT_EQ(p.propertyCount, 13u);
  EXPECT_EQ(velmo::FourCCText(p.kind), "eFKT");
  EXPECT_EQ(p.name, "Velmo Speed");
  EXPECT_EQ(p.category, "Velmo");
  EXPECT_EQ(p.entryPoint, "EffectMain");
  EXPECT_EQ(p.matchName, "VELMO Speed");
  EXPECT_EQ(p.supportUrl, effect_info::kSupportUrl);
  EXPECT_EQ(p.piplVersion, 0x00020000u);
  EXPECT_EQ(p.specVersion, (13u << 16) | 29u);
  EXPECT_EQ(p.effectVersion, 0x00091601u);
  EXPECT_EQ(p.outFlags, 0x06000006u);
  EXPECT_EQ(p.outFlags2, 0x00001400u);
  EXPECT_EQ(p.reservedInfo, 8u);
  EXPECT_EQ(p.infoFlags, 0);
}

// Offsets count from the 10-byte header: 10 is the first vendor byte, 10 + 15 the highest byte of
// the first length, 10 + 16 the first byte of the kind's value. A wrong kind is still well formed,
// so it parses and CheckPiPL has to object.
TEST(PiPLReader, RejectsMalformedOrForeignPiPLs) {
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    bool parses;
  };
  auto with = [](size_t at, uint8_t v) {
    std::vector<uint8_t> b = kBytes;
    b[at] = v;
    return b;
  };
  std::vector<uint8_t> truncated(kBytes.begin(), kBytes.end() - 5);
  std::vector<Case> cases = {
      {"empty", {}, false},
      {"truncated", truncated, false},
      {"wrong vendor", with(10, 'X'), false},
      {"huge length", with(10 + 15, 0x7F), false},
      {"wrong kind", with(10 + 16, 'X'), true},
      {"unknown PiPL version", with(0, 2), false},
  };
  for (const Case& c : cases) {
    velmo::PiPLInfo info;
    std::string error;
    const bool parsed = velmo::ParsePiPL(c.bytes.data(), c.bytes.size(), info, error);
    EXPECT_EQ(parsed, c.parses) << c.name << ": " << error;
    if (parsed) {
      EXPECT_FALSE(velmo::CheckPiPL(info).empty()) << c.name;
    }
  }
  // The untouched bytes must pass both steps, which shows that the cases above fail because of
  // their edits.
  velmo::PiPLInfo good;
  std::string error;
  ASSERT_TRUE(velmo::ParsePiPL(kBytes.data(), kBytes.size(), good, error)) << error;
  EXPECT_EQ(velmo::CheckPiPL(good), "");
}

}  // namespace
