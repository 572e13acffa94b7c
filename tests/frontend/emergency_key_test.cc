// SPDX-License-Identifier: MIT
#include "platform/frontend/emergency_key.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace fossilkit::frontend {
namespace {

using ::testing::ElementsAreArray;

// Feeds typed key words one at a time through an EmergencyKey filter and checks which keys reach
// the program and whether the emergency was signalled. The filter holds the prefix back until the
// next key decides its fate, so one filter must see a row's whole sequence in order.
struct Case {
  const char* name;
  std::vector<uint16_t> typed;
  std::vector<uint16_t> to_program;
  bool emergency;
};

// Alt-Q, 1000h, has the same high byte as q, 1071h, but no character in the low byte, so it passes
// through with the prefix.
const Case kCases[] = {
    {"OrdinaryKeysPass", {0x1E61, 0x2E03}, {0x1E61, 0x2E03}, false},
    {"PrefixThenQ", {kEmergencyPrefix, 0x1071}, {}, true},
    {"PrefixThenShiftQ", {kEmergencyPrefix, 0x1051}, {}, true},
    {"PrefixTwiceSendsPrefixOnce",
     {kEmergencyPrefix, kEmergencyPrefix, 0x1E61},
     {kEmergencyPrefix, 0x1E61},
     false},
    {"PrefixThenOtherKeySendsBoth", {kEmergencyPrefix, 0x1E61}, {kEmergencyPrefix, 0x1E61}, false},
    {"PrefixThenAltQIsNotTheEmergency",
     {kEmergencyPrefix, 0x1000},
     {kEmergencyPrefix, 0x1000},
     false},
    {"QWithoutPrefixIsAKey", {0x1071}, {0x1071}, false},
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class EmergencyKeyTable : public ::testing::TestWithParam<Case> {};

TEST_P(EmergencyKeyTable, FiltersKeys) {
  EmergencyKey filter;
  std::vector<uint16_t> keys;
  bool emergency = false;
  // Unlike ||, |= still calls Feed once emergency is true, so every key is fed.
  for (uint16_t k : GetParam().typed) emergency |= filter.Feed(k, keys);
  EXPECT_THAT(keys, ElementsAreArray(GetParam().to_program));
  EXPECT_EQ(emergency, GetParam().emergency);
}

INSTANTIATE_TEST_SUITE_P(Keys, EmergencyKeyTable, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace fossilkit::frontend
