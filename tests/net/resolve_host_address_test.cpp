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

// Proves that only a complete dotted address (four decimal numbers 0-255) is taken as an
// address, with blanks, tabs and line feeds around it; every other text goes to the name
// lookup, which gives 0 for names that cannot be resolved.
TEST_F(ResolveHostAddressTest, Cases) {
  const struct {
    const char* text;
    uint32_t expected;
  } cases[] = {
      {" 192.168.1.20", 0xC0A80114u},
      {"\t127.0.0.1", 0x7F000001u},
      {"127.0.0.1\n", 0x7F000001u},
      {"0.0.0.1", 0x00000001u},
      {"255.255.255.254", 0xFFFFFFFEu},
      {"24casino.invalid", 0u},  // a name that begins with a digit is looked up
      {"1casino.invalid", 0u},
      {"1.2.3.4.invalid", 0u},
      {"1x.2y.3z.invalid", 0u},
      {"1.2.3.256.invalid", 0u},
      {"", 0u},
      {"no-such-host.invalid", 0u},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ResolveHostAddress(c.text), c.expected) << "'" << c.text << "'";
  }
  EXPECT_EQ(ResolveHostAddress(nullptr), 0u);
}

// Proves the complete-address test on its own: four decimal numbers 0-255 and nothing
// else; the shorter, longer, out-of-range and lettered forms are not addresses.
TEST_F(ResolveHostAddressTest, CompleteDottedAddressOnly) {
  const struct {
    const char* text;
    bool is_address;
    uint32_t expected;
  } cases[] = {
      {"10.1.2.3", true, 0x0A010203u},
      {" \t10.1.2.3 \n", true, 0x0A010203u},
      {"0.0.0.0", true, 0u},
      {"24casino.example", false, 0u},
      {"10.1", false, 0u},
      {"1.2.3", false, 0u},
      {"1.2.3.4.5", false, 0u},
      {"1.2.3.256", false, 0u},
      {"1..2.3", false, 0u},
      {"1.2.3.", false, 0u},
      {"1x.2.3.4", false, 0u},
      {"1 2\t3\n4", false, 0u},
      {"0001.2.3.4", false, 0u},
      {"", false, 0u},
  };
  for (const auto& c : cases) {
    uint32_t address = 0;
    EXPECT_EQ(ParseDottedAddress(c.text, &address), c.is_address) << "'" << c.text << "'";
    if (c.is_address) {
      EXPECT_EQ(address, c.expected) << "'" << c.text << "'";
    }
  }
  EXPECT_FALSE(ParseDottedAddress(nullptr, nullptr));
}

// Proves that a name is looked up when the text is not a non-zero number.
TEST_F(ResolveHostAddressTest, LooksUpNames) {
  EXPECT_EQ(ResolveHostAddress("localhost"), 0x7F000001u);
}

}  // namespace
