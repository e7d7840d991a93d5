/*
 * Reads casino configs from the sample file and from text in memory, then checks the parsed fields
 * or the refusal message. LoadCasinoConfig takes a path, while ParseCasinoConfig takes the text
 * and a folder for relative files. Each parse gets a fresh CasinoConfig, so no case sees another's
 * values.
 */
#include "casino_config.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace casino_ops {
namespace {

// Proves that the checked-in sample config is valid and reads as documented.
TEST(CasinoConfigTest, SampleConfigLoads) {
  const char* source = std::getenv("CASINO_SOURCE_DIR");
  ASSERT_NE(source, nullptr);
  CasinoConfig config;
  std::string error;
  ASSERT_TRUE(LoadCasinoConfig(std::string(source) + "/tools/casino-ops/serve/casino.sample.conf",
                               &config, &error))
      << error;
  EXPECT_EQ(config.name, "Demo Casino");
  EXPECT_EQ(config.locator_port, 20000);
  EXPECT_TRUE(config.has_first_server);
  // The address is held with its first octet in the highest byte: 0x7F000001 is 127.0.0.1.
  EXPECT_EQ(config.first_server_address, 0x7F000001u);
  EXPECT_EQ(config.help_port, 80);
  EXPECT_EQ(config.servers.size(), 2u);
}

// Proves defaults, comments, blanks, repeated server keys and the relative report log.
TEST(CasinoConfigTest, DefaultsAndRepeatedServers) {
  CasinoConfig config;
  std::string error;
  // The name loses its outer blanks but keeps the inner one. One server line ends in CRLF and the
  // other in LF, and the carriage return must not stay in the value "x".
  ASSERT_TRUE(ParseCasinoConfig("# c\n\n  name =  A B  \nserver = x\r\nserver=y\n", "/srv", &config,
                                &error))
      << error;
  EXPECT_EQ(config.name, "A B");
  EXPECT_EQ(config.locator_port, 20000);
  EXPECT_EQ(config.server_port, 15000);
  EXPECT_EQ(config.help_port, 80);
  EXPECT_FALSE(config.has_first_server);
  EXPECT_EQ(config.servers, (std::vector<std::string>{"x", "y"}));
  // The text gives no report log, so the default file name is joined to the "/srv" folder passed
  // in.
  EXPECT_EQ(config.report_log, "/srv/downloadfail.log");
}

// Proves that trusted proxies are read in any spelling and kept in their usual form.
TEST(CasinoConfigTest, TrustedProxies) {
  CasinoConfig config;
  std::string error;
  // Commas and blanks both separate entries, and the double comma yields no empty one.
  ASSERT_TRUE(ParseCasinoConfig(
      "name = a\nreport_trusted_proxies = 127.0.0.1, 0:0:0:0:0:0:0:1 10.0.0.2,,2001:DB8::7\n",
      "/srv", &config, &error))
      << error;
  EXPECT_EQ(config.report_trusted_proxies,
            (std::vector<std::string>{"127.0.0.1", "::1", "10.0.0.2", "2001:db8::7"}));
  CasinoConfig plain;
  ASSERT_TRUE(ParseCasinoConfig("name = a\n", "/srv", &plain, &error)) << error;
  EXPECT_TRUE(plain.report_trusted_proxies.empty());
}

// Proves that each kind of invalid config is refused with a message naming its line.
TEST(CasinoConfigTest, InvalidConfigsAreRefused) {
  const struct {
    const char* text;
    const char* message_part;
  } cases[] = {
      {"server = x\n", "no name"},
      {"name = a\nlocator_port = 70000\n", ":2: bad port"},
      {"name = a\nhelp_port = x\n", "bad port"},
      {"name = a\nfirst_server = 1.2.3.4\n", "first_server"},
      {"name = a\nfirst_server = 0.0.0.0:5\n", "first_server"},
      {"name = a\ncolour = red\n", "unknown key"},
      {"name = a\njust text\n", "key = value"},
      {"name = a\nerror_servers = 256\n", "bad code"},
      {"name = a\nreport_trusted_proxies = 127.0.0.1, proxy.example\n", "report_trusted_proxies"},
      {"name = a\nreport_trusted_proxies = 10.0.0.0/8\n", "report_trusted_proxies"},
      {"name = a\ncdn = "
       "http://example.invalid/"
       "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"
       "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"
       "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa\n",
       "cdn longer"},
  };
  for (const auto& c : cases) {
    CasinoConfig config;
    config.source = "t.conf";
    std::string error;
    EXPECT_FALSE(ParseCasinoConfig(c.text, ".", &config, &error)) << c.text;
    EXPECT_NE(error.find(c.message_part), std::string::npos) << error;
  }
  // Each server name is short, but the thirty together come to 500 bytes (ten of 16 and twenty of
  // 17), which is past the 255-byte limit.
  std::string many = "name = a\n";
  for (int i = 0; i < 30; ++i) many += "server = server-" + std::to_string(i) + ".example\n";
  CasinoConfig config;
  std::string error;
  EXPECT_FALSE(ParseCasinoConfig(many, ".", &config, &error));
  EXPECT_NE(error.find("255-byte"), std::string::npos) << error;
}

// Proves that names are compared in the installer's code page (Windows-1252 for Latin-1).
TEST(CasinoConfigTest, NameInRequestBytes) {
  EXPECT_EQ(NameInRequestBytes("Caf\xc3\xa9"), "Caf\xe9");
  // The euro sign lies outside Latin-1, so its three UTF-8 bytes become a single "?".
  EXPECT_EQ(NameInRequestBytes("\xe2\x82\xac"), "?");
  EXPECT_EQ(NameInRequestBytes("plain"), "plain");
}

}  // namespace
}  // namespace casino_ops
