#include "platform/port_schemes.h"

#include <gtest/gtest.h>

namespace {

class NoLine : public SerialEndpoint {
 public:
  std::unique_ptr<SerialDevice> Connect() override { return nullptr; }
};

TEST(PortSchemes, ANameIsInASchemeWhenTheSchemeEndsItOrIsFollowedByColonOrComma) {
  PortScheme scheme;
  scheme.openSerial = [](const std::string& name, std::string& why) -> std::shared_ptr<SerialEndpoint> {
    why = name;
    return std::make_shared<NoLine>();
  };
  RegisterPortScheme("Test-Scheme", scheme);
  for (const char* name : {"test-scheme", "TEST-SCHEME:row", "test-scheme,option=1", "test-scheme:"}) {
    auto found = FindPortScheme(name);
    ASSERT_TRUE(found) << name;
    ASSERT_TRUE(found->openSerial) << name;
    EXPECT_FALSE(found->openParallel) << "the scheme registered no parallel port";
    std::string why;
    EXPECT_TRUE(found->openSerial(name, why));
    EXPECT_EQ(why, name) << "the factory is handed the whole name";
  }
  for (const char* name : {"test-schemes", "test", "/dev/ttyS0", "COM7", "", ":test-scheme", ",x"}) {
    EXPECT_FALSE(FindPortScheme(name)) << name;
  }
}

TEST(PortSchemes, ALaterRegistrationReplacesTheEarlier) {
  PortScheme first, second;
  first.openParallel = [](const std::string&, std::string& why) -> std::unique_ptr<ParallelPortStandIn> {
    why = "first";
    return nullptr;
  };
  second.openParallel = [](const std::string&, std::string& why) -> std::unique_ptr<ParallelPortStandIn> {
    why = "second";
    return nullptr;
  };
  RegisterPortScheme("twice", first);
  RegisterPortScheme("TWICE", second);
  std::string why;
  EXPECT_FALSE(FindPortScheme("twice")->openParallel("twice", why));
  EXPECT_EQ(why, "second");
}

}  // namespace
