#include "simulators/sim_port_name.h"

#include <gtest/gtest.h>

#include <vector>

#include "simulators/device_model.h"

namespace {

// Options the way a target sees them; "bad" is refused.
struct Taken {
  bool Parse(const std::string& name) {
    row = -1;
    items.clear();
    why.clear();
    return ParseSimPortName(
        name, row,
        [this](const std::string& key, const std::string& value, std::string& problem) {
          if (key == "bad") {
            problem = "refused";
            return false;
          }
          items.push_back(key + "|" + value);
          return true;
        },
        why);
  }
  int row = -1;
  std::vector<std::string> items;
  std::string why;
};

TEST(SimPortName, RowFirstThenOptions) {
  const int f149 = DeviceRowByName("MSP430F149");
  struct Case {
    const char* name;
    int row;
    std::vector<std::string> items;
  } cases[] = {
      {"sim", -1, {}},
      {"SIM", -1, {}},
      {"sim:", -1, {}},
      {"sim:MSP430F149", f149, {}},
      {"sim:46", 46, {}},
      {"Sim:MSP430F149,a,b=c,image=x=y", f149, {"a|", "b|c", "image|x=y"}},
      {"sim:passive", -1, {"passive|"}},
      {"sim:,wire-time", -1, {"wire-time|"}},
      {"sim,MSP430F149", -1, {"MSP430F149|"}},
  };
  for (const auto& c : cases) {
    Taken t;
    ASSERT_TRUE(t.Parse(c.name)) << c.name << ": " << t.why;
    EXPECT_EQ(t.row, c.row) << c.name;
    EXPECT_EQ(t.items, c.items) << c.name;
  }
}

TEST(SimPortName, RefusalsSayWhy) {
  struct Case {
    const char* name;
    const char* why;
  } cases[] = {
      {"simulator", "not a simulated port: \"simulator\""},
      {"COM7", "not a simulated port: \"COM7\""},
      {"sim,", "empty item in the simulated port \"sim,\""},
      {"sim:MSP430F149,,a", "empty item in the simulated port \"sim:MSP430F149,,a\""},
      {"sim:bad", "unknown device \"bad\""},
      {"sim,bad", "refused"},
      {"sim:MSP430F149,bad", "refused"},
      {"sim:bad=1", "refused"},
  };
  for (const auto& c : cases) {
    Taken t;
    EXPECT_FALSE(t.Parse(c.name)) << c.name;
    EXPECT_EQ(t.why, c.why) << c.name;
  }
}

}  // namespace
