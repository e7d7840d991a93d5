#include "locator_service.h"

#include <gtest/gtest.h>

#include <regex>
#include <sstream>

#include "net/locator_messages.h"
#include "net/locator_protocol.h"
#include "serve_test_support.h"

namespace casino_ops {
namespace {

std::string Request(char type, const std::string& name) {
  std::string r = {static_cast<char>(5 + name.size()), type, 1, 0, static_cast<char>(name.size())};
  return r + name;
}

CasinoConfig Casino(const std::string& name) {
  CasinoConfig c;
  c.name = name;
  c.locator_port = 0;
  return c;
}

std::vector<uint8_t> Reply(const std::vector<CasinoConfig>& casinos, const std::string& request) {
  std::string description;
  return BuildLocatorReply(casinos, reinterpret_cast<const uint8_t*>(request.data()),
                           request.size(), &description);
}

locator::LocatorReply Parse(const std::vector<uint8_t>& reply, char type) {
  return locator::ParseLocatorReply(reply.data(), static_cast<int>(reply.size()),
                                    static_cast<uint8_t>(type));
}

std::string Name(const locator::ServerEntry& e) {
  return std::string(reinterpret_cast<const char*>(e.name), e.name_length);
}

// Proves that the installer's parser reads the service's server list as configured: numeric
// first server, then the names at the named port, at most four.
TEST(LocatorServiceTest, ServerListReadsBackThroughTheInstallersParser) {
  CasinoConfig casino = Casino("Demo Casino");
  casino.has_first_server = true;
  casino.first_server_address = 0x0A010203;
  casino.first_server_port = 16000;
  casino.server_port = 15000;
  casino.servers = {"a.example", "127.0.0.2", "c", "d", "e"};
  const auto reply = Reply({casino}, Request('C', "DEMO casino"));
  EXPECT_EQ(reply[0], reply.size());
  const auto parsed = Parse(reply, 'C');
  ASSERT_EQ(parsed.action, locator::ReplyAction::kUseServers);
  ASSERT_EQ(parsed.server_count, 4);
  EXPECT_EQ(parsed.servers[0].address, 0x0A010203u);
  EXPECT_EQ(parsed.servers[0].port, 16000);
  EXPECT_EQ(Name(parsed.servers[1]), "a.example");
  EXPECT_EQ(Name(parsed.servers[3]), "c");
  EXPECT_EQ(parsed.servers[3].port, 15000);
}

// Proves the text reply, the configured errors, the unknown casino and the unknown type, as the
// installer reads them.
TEST(LocatorServiceTest, TextAndErrorReplies) {
  CasinoConfig cdn = Casino("Cdn");
  cdn.cdn = "http://cdn.example/<name>/";
  CasinoConfig broken = Casino("Broken");
  broken.error_servers = 4;
  broken.error_cdn = 2;
  const std::vector<CasinoConfig> casinos = {cdn, broken};

  const auto text_reply = Reply(casinos, Request('U', "cdn"));  // the parse points into it
  const auto text = Parse(text_reply, 'U');
  ASSERT_EQ(text.action, locator::ReplyAction::kUseText);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(text.text), text.text_length),
            "http://cdn.example/<name>/");

  EXPECT_EQ(Reply(casinos, Request('C', "Broken")), (std::vector<uint8_t>{3, 'E', 4}));
  EXPECT_EQ(Reply(casinos, Request('U', "Broken")), (std::vector<uint8_t>{3, 'E', 2}));
  EXPECT_EQ(Reply(casinos, Request('C', "Nobody")), (std::vector<uint8_t>{3, 'E', 1}));
  EXPECT_EQ(Reply(casinos, Request('Q', "Cdn")), (std::vector<uint8_t>{3, 'E', 2}));
  EXPECT_EQ(Parse(Reply(casinos, Request('C', "Nobody")), 'C').message_id,
            net_messages::kCouldNotLocateServer);
}

// Proves the live service: a request in two pieces is answered once whole and the connection
// closed; a malformed request is dropped without an answer; each request is logged.
TEST(LocatorServiceTest, LiveService) {
  CasinoConfig casino = Casino("Demo");
  casino.servers = {"127.0.0.1"};
  RunningServices running({casino}, [](ServeContext& c) { return MakeLocatorServices(c); });
  ASSERT_TRUE(running.started());

  Client pieces(running.port(0));
  ASSERT_TRUE(pieces.connected());
  const std::string request = Request('C', "Demo");
  pieces.Send(request.substr(0, 3));
  usleep(100000);
  pieces.Send(request.substr(3));
  const std::string reply = pieces.ReadToClose();
  const auto parsed = Parse(std::vector<uint8_t>(reply.begin(), reply.end()), 'C');
  EXPECT_EQ(parsed.action, locator::ReplyAction::kUseServers);

  Client malformed(running.port(0));
  malformed.Send(
      std::string("\x03"
                  "C\x01",
                  3));
  EXPECT_EQ(malformed.ReadToClose(), "");
  EXPECT_NE(running.log().find("request 'C' for \"Demo\": 1 servers"), std::string::npos)
      << running.log();
  EXPECT_NE(running.log().find("malformed request"), std::string::npos) << running.log();
}

struct RefusalLines {
  int lines = 0;
  int refusals = 0;
};

// Reads the refusals out of a log: "refused: ..." counts one plus the "; <n> more refused since
// the last line" it tells, "<n> more connections refused" counts n.
RefusalLines CountRefusals(const std::string& log) {
  RefusalLines result;
  std::istringstream lines(log);
  std::string line;
  const std::regex told("refused: .*; (\\d+) more refused since the last line");
  const std::regex summary("(\\d+) more connections refused \\(over the caps\\)");
  while (std::getline(lines, line)) {
    std::smatch match;
    if (line.find("refused: ") != std::string::npos) {
      ++result.lines;
      result.refusals += 1;
      if (std::regex_search(line, match, told)) result.refusals += std::stoi(match[1]);
    } else if (std::regex_search(line, match, summary)) {
      ++result.lines;
      result.refusals += std::stoi(match[1]);
    }
  }
  return result;
}

// Proves the locator's caps: from one address only max_per_address connections are open at
// once (the next ones are closed at once, unanswered), while another address is answered; a
// flood of refusals is logged in a few lines that count every refusal.
TEST(LocatorServiceTest, ConnectionsOverTheAddressCapAreClosedAtOnce) {
  CasinoConfig casino = Casino("Demo");
  casino.servers = {"127.0.0.1"};
  RunningServices running({casino}, [](ServeContext& c) {
    return MakeLocatorServices(c, ConnectionLimits{16, 2});
  });
  ASSERT_TRUE(running.started());
  const int port = running.port(0);
  Client first(port, "127.0.0.2");
  Client second(port, "127.0.0.2");
  Client over(port, "127.0.0.2");
  ASSERT_TRUE(over.connected());
  EXPECT_TRUE(over.ClosedWithoutAnswer());
  for (int i = 0; i < 10; ++i) {
    Client flood(port, "127.0.0.2");
    EXPECT_TRUE(flood.ClosedWithoutAnswer()) << i;
  }

  Client other(port, "127.0.0.1");
  other.Send(Request('C', "Demo"));
  const std::string reply = other.ReadToClose();
  EXPECT_EQ(Parse(std::vector<uint8_t>(reply.begin(), reply.end()), 'C').action,
            locator::ReplyAction::kUseServers);
  EXPECT_NE(
      running.log().find("refused: 2 connections open from 127.0.0.2 (the limit per address)"),
      std::string::npos)
      << running.log();
  // Every refusal is accounted for within a bounded wait, in fewer lines than refusals.
  RefusalLines counted;
  for (int wait = 0; wait < 300; ++wait) {
    counted = CountRefusals(running.log());
    if (counted.refusals >= 11) break;
    usleep(10000);
  }
  EXPECT_EQ(counted.refusals, 11) << running.log();
  EXPECT_LE(counted.lines, 3) << running.log();
  EXPECT_NE(running.log().find("more connections refused (over the caps)"), std::string::npos)
      << running.log();
}

}  // namespace
}  // namespace casino_ops
