#include "programmer/shell/adapter_kinds.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <set>
#include <string>

#include "platform/registry.h"
#include "programmer/shell/scoped_config_home.h"

namespace {

std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

TEST(AdapterKinds, EveryKindSitsAtItsNumberAndItsFactoryMakesTheAdapterItDescribes) {
  const auto kinds = AdapterKinds();
  ASSERT_FALSE(kinds.empty());
  std::set<std::string> names;
  for (size_t i = 0; i < kinds.size(); ++i) {
    const AdapterKindInfo& kind = kinds[i];
    SCOPED_TRACE(kind.name);
    EXPECT_EQ(static_cast<size_t>(kind.kind), i);
    EXPECT_EQ(FindAdapterKind(static_cast<uint32_t>(i)), &kind);
    EXPECT_EQ(FindAdapterKindByName(Lower(kind.name)), &kind);
    EXPECT_TRUE(names.insert(kind.name).second) << "two kinds of one name";
    ASSERT_NE(kind.port, nullptr);
    EXPECT_NE(std::string(kind.portPrefix), "");
    ASSERT_NE(kind.make, nullptr);
    const auto adapter = kind.make();
    ASSERT_NE(adapter, nullptr);
    EXPECT_STREQ(adapter->Name(), kind.name);
    EXPECT_EQ(adapter->Capabilities(), kind.capabilities);
  }
  EXPECT_EQ(FindAdapterKind(static_cast<uint32_t>(kinds.size())), nullptr);
  EXPECT_EQ(FindAdapterKind(0xFFFFFFFFu), nullptr);
  EXPECT_EQ(FindAdapterKindByName("usb"), nullptr);
  EXPECT_EQ(FindAdapterKindByName(""), nullptr);
}

// The setting a row names is the one stored as the kind's port: "<NAME>_PORT".
TEST(AdapterKinds, EachKindsPortSettingIsStoredUnderItsName) {
  for (const AdapterKindInfo& kind : AdapterKinds()) {
    SCOPED_TRACE(kind.name);
    ScopedConfigHome home;
    ProgrammerSettings settings;
    std::snprintf(settings.*kind.port, kPortNameSize, "%s", "/dev/marked");
    ASSERT_TRUE(settings.Store());
    RegistryKey key;
    ASSERT_TRUE(key.Open(kBurnixKeyPath, false));
    for (const AdapterKindInfo& other : AdapterKinds()) {
      std::string stored;
      ASSERT_TRUE(key.QueryString(std::string(other.name) + "_PORT", stored, kPortNameSize)) << other.name;
      EXPECT_EQ(stored == "/dev/marked", &other == &kind) << other.name << " holds " << stored;
    }
  }
}

}  // namespace
