#include "simulators/parallel_port_sim.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

namespace {

TEST(SimPortName, RowsAndOptions) {
  struct Case {
    const char* name;
    bool ok;
    int row;
    bool device, tiber, blown, unknown, wrongReply, noBlow;
  } cases[] = {
      {"sim", true, 7, true, true, false, false, false, false},
      {"sim:MSP430F1611", true, 42, true, true, false, false, false, false},
      {"sim:46,blown", true, 46, true, true, true, false, false, false},
      {"sim:none,passive", true, 7, false, false, false, false, false, false},
      {"sim,blown", true, 7, true, true, true, false, false, false},
      {"sim:MSP430F11x1,wrong-reply,no-blow,unknown", true, 2, true, true, false, true, true, true},
      {"sim:NoSuchChip", false, 0, false, false, false, false, false, false},
      {"sim:blown,MSP430F149", false, 0, false, false, false, false, false, false},
      {"simulator", false, 0, false, false, false, false, false, false},
  };
  for (const auto& c : cases) {
    SimPortOptions o;
    std::string why;
    ASSERT_EQ(ParseSimParallelPortName(c.name, o, why), c.ok) << c.name;
    if (!c.ok) {
      EXPECT_FALSE(why.empty());
      continue;
    }
    EXPECT_EQ(o.target.row, c.row) << c.name;
    EXPECT_EQ(o.device, c.device) << c.name;
    EXPECT_EQ(o.tiber, c.tiber) << c.name;
    EXPECT_EQ(o.target.fuseBlown, c.blown) << c.name;
    EXPECT_EQ(o.target.unknownDevice, c.unknown) << c.name;
    EXPECT_EQ(o.tiberOptions.wrongReplyCode, c.wrongReply) << c.name;
    EXPECT_EQ(o.tiberOptions.neverBlows, c.noBlow) << c.name;
  }
}

TEST(SimParallelPort, ImageOptionLoadsTheDevice) {
  const std::string path = testing::TempDir() + "/jtag-sim-image.txt";
  std::ofstream(path) << "@F000\n12 34\nq\n";
  SimPortOptions options;
  std::string why;
  ASSERT_TRUE(ParseSimParallelPortName("sim:MSP430F149,image=" + path, options, why)) << why;
  VirtualTimeClock clock;
  SimParallelPort port(clock, options);
  EXPECT_EQ(port.Device()->ReadWord(0xF000), 0x3412);
  std::remove(path.c_str());
}

TEST(SimParallelPort, SupplyConnectionAndIdleInputs) {
  VirtualTimeClock clock;
  SimParallelPort port(clock, SimPortOptions{});
  EXPECT_EQ(port.Read(0x379) & 0x30, 0x30) << "nothing drives TDO or the link: both read high";
  port.Write(0x378, 0x80);
  EXPECT_FALSE(port.Target()->Powered()) << "data bit 7 alone does not supply the target";
  port.Write(0x378, 0x90);
  EXPECT_TRUE(port.Target()->Powered());
  port.Write(0x378, 0x00);
  EXPECT_FALSE(port.Target()->Powered());
  EXPECT_EQ(clock.Nanoseconds(), 4'000u) << "one microsecond per access";
  EXPECT_EQ(port.Read(0x2FF), 0xFF) << "no register there";
  EXPECT_EQ(port.Writes(), 3u);
  EXPECT_EQ(port.Reads(), 2u);
}

}  // namespace
