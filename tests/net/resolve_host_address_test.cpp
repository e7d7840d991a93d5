#include "net/resolve_host_address.h"

#include <gtest/gtest.h>

#ifdef _WIN32
#include <winsock2.h>
#endif

namespace {

class ResolveHostAddressTest : public ::testing::Test {
 protected:
#ifdef _WIN32
  void SetUp() override {
    WSADATA data;
    ASSERT_EQ(WSAStartup(MAKEWORD(1, 1), &data), 0);
  }
  void TearDown() override { WSACleanup(); }
#endif
};

// Proves the component rules: leading blanks and tabs, missing components, separators,
// text after a number, and the cases that give 0.
TEST_F(ResolveHostAddressTest, Cases) {
  const struct {
    const char* text;
    uint32_t expected;
  } cases[] = {
      {" 192.168.1.20", 0xC0A80114u},
      {"10.1", 0x0A010000u},
      {"\t127.0.0.1", 0x7F000001u},
      {"1 2\t3\n4", 0x01020304u},
      {"1.2.3.4.5", 0x01020304u},
      {"1x.2y.3z.4", 0x01020304u},
      {"0.0.0.1", 0x00000001u},
      {"1.2.3.256", 0x01020400u},  // no range check: 256 carries into the next octet
      {"", 0u},
      {"no-such-host.invalid", 0u},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ResolveHostAddress(c.text), c.expected) << "'" << c.text << "'";
  }
  EXPECT_EQ(ResolveHostAddress(nullptr), 0u);
}

// Proves that a name is looked up when the text is not a non-zero number.
TEST_F(ResolveHostAddressTest, LooksUpNames) {
  EXPECT_EQ(ResolveHostAddress("localhost"), 0x7F000001u);
}

}  // namespace
