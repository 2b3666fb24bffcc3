// The product's catalogue held against the silicon facts the simulator keeps on its own.
#include "simulators/device_facts.h"

#include <gtest/gtest.h>

#include "programmer/adapters/device_catalogue.h"

namespace {

// Through JTAG (fuses known) every row is found from what its silicon holds; "DEFAULT" is an
// MSP430F149 and is found as that row. A catalogue key or configuration value that disagrees with
// the silicon shows up here as another row.
TEST(SiliconFacts, TheCatalogueFindsEveryRowFromItsSiliconBytes) {
  auto names = DeviceNames();
  for (int row = 0; row < kDeviceRowCount; ++row) {
    const SiliconFacts& facts = SiliconFactsOf(row);
    const int expected = row == kDefaultDeviceRow ? 7 : row;
    EXPECT_EQ(FindDevice(IdentificationBlock(facts).data(), facts.fuses), expected) << "row " << row << " " << names[row];
  }
}

// Through the loader no fuses are known: only the rows that need none are found (an F1611 is
// taken for the F169 on its die, the one row of its family whose value covers its whole mask).
TEST(SiliconFacts, WithoutFusesOnlyTheRowsThatNeedNoneAreFound) {
  struct Case {
    int row;
    int found;
  } cases[] = {{2, 2}, {7, 0}, {14, 0}, {12, 12}, {31, 31}, {32, 0}, {42, 44}, {44, 44}, {45, 45}, {46, 46}};
  for (const Case& c : cases) {
    EXPECT_EQ(FindDevice(IdentificationBlock(SiliconFactsOf(c.row)).data(), 0xFFFF), c.found) << "row " << c.row;
  }
}

TEST(SiliconFacts, TheBlockHoldsTheLoaderVersionAndUnprogrammedRomElsewhere) {
  const auto id = IdentificationBlock(SiliconFactsOf(46));
  const std::array<uint8_t, 16> expected = {0xF2, 0x13, 0x01, 0x40, 0xFF, 0xFF, 0xFF, 0xFF,
                                            0x00, 0x00, 0x01, 0x61, 0xFF, 0x01, 0xFF, 0xFF};
  EXPECT_EQ(id, expected);
  EXPECT_EQ(&SiliconFactsOf(50), &SiliconFactsOf(0));
  EXPECT_EQ(&SiliconFactsOf(-1), &SiliconFactsOf(0));
}

}  // namespace
