#include "net/locator_protocol.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "net/locator_messages.h"

namespace {

using locator::ParseLocatorReply;
using locator::ReplyAction;

std::vector<uint8_t> Le32(uint32_t v) {
  return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
          static_cast<uint8_t>(v >> 24)};
}

// A 'C' reply: named port, first server (0 = none), its port, then the names.
std::vector<uint8_t> ServerList(uint32_t named_port, uint32_t first, uint32_t first_port,
                                const std::vector<std::string>& names, int k = -1) {
  std::vector<uint8_t> r = {0, 'C'};
  for (uint32_t v : {named_port, first, first_port}) {
    auto b = Le32(v);
    r.insert(r.end(), b.begin(), b.end());
  }
  r.push_back(static_cast<uint8_t>(k < 0 ? names.size() : k));
  for (const auto& n : names) {
    r.push_back(static_cast<uint8_t>(n.size()));
    r.insert(r.end(), n.begin(), n.end());
  }
  r[0] = static_cast<uint8_t>(r.size());
  return r;
}

std::string Name(const locator::ServerEntry& e) {
  return std::string(reinterpret_cast<const char*>(e.name), e.name_length);
}

// Proves that a numeric first server and five names take the numeric server and the first three
// names, each name with the named servers' port.
TEST(LocatorReplyTest, NumericFirstServerAndFiveNamesFillFourSlots) {
  const auto reply = ServerList(15000, 0x0A000001, 16000, {"a.example", "10.0.0.2", "c", "d", "e"});
  const auto parsed = ParseLocatorReply(reply.data(), static_cast<int>(reply.size()), 'C');
  ASSERT_EQ(parsed.action, ReplyAction::kUseServers);
  ASSERT_EQ(parsed.server_count, 4);
  EXPECT_TRUE(parsed.servers[0].numeric);
  EXPECT_EQ(parsed.servers[0].address, 0x0A000001u);
  EXPECT_EQ(parsed.servers[0].port, 16000);
  EXPECT_EQ(Name(parsed.servers[1]), "a.example");
  EXPECT_EQ(Name(parsed.servers[2]), "10.0.0.2");
  EXPECT_EQ(Name(parsed.servers[3]), "c");
  for (int i = 1; i < 4; ++i) EXPECT_EQ(parsed.servers[i].port, 15000);
}

// Proves that without a numeric server k = 2 names fill only slots 0 and 1.
TEST(LocatorReplyTest, TwoNamesWithoutNumericServerFillTwoSlots) {
  const auto reply = ServerList(15000, 0, 0, {"x", "y"});
  const auto parsed = ParseLocatorReply(reply.data(), static_cast<int>(reply.size()), 'C');
  ASSERT_EQ(parsed.action, ReplyAction::kUseServers);
  ASSERT_EQ(parsed.server_count, 2);
  EXPECT_EQ(Name(parsed.servers[0]), "x");
  EXPECT_EQ(Name(parsed.servers[1]), "y");
}

// Proves that a 70-byte name is cut to 59 bytes for resolution and the next name is read
// 71 bytes further on.
TEST(LocatorReplyTest, LongNameIsCutAndSkippedWhole) {
  const std::string long_name(70, 'n');
  const auto reply = ServerList(1, 0, 0, {long_name, "next"});
  const auto parsed = ParseLocatorReply(reply.data(), static_cast<int>(reply.size()), 'C');
  ASSERT_EQ(parsed.action, ReplyAction::kUseServers);
  EXPECT_EQ(Name(parsed.servers[0]), std::string(59, 'n'));
  EXPECT_EQ(Name(parsed.servers[1]), "next");
}

// Proves that every prefix of a complete reply is reported incomplete (nothing is read past
// the bytes received), and the whole reply is used once it has arrived.
TEST(LocatorReplyTest, EveryPrefixOfAReplyIsIncomplete) {
  const std::vector<std::pair<std::vector<uint8_t>, uint8_t>> replies = {
      {ServerList(15000, 0x7F000001, 1, {"alpha", "beta"}), 'C'},
      {{9, 'U', 0, 5, 'h', 't', 't', 'p', ':'}, 'U'},
      {{3, 'E', 2}, 'C'},
  };
  for (const auto& [reply, type] : replies) {
    for (size_t n = 0; n < reply.size(); ++n) {
      // A heap copy of exactly n bytes lets ASan catch a read past the end.
      std::vector<uint8_t> prefix(reply.begin(), reply.begin() + n);
      const auto parsed = ParseLocatorReply(n ? prefix.data() : nullptr, static_cast<int>(n), type);
      EXPECT_EQ(parsed.action, ReplyAction::kIncomplete) << "prefix " << n;
    }
    const auto parsed = ParseLocatorReply(reply.data(), static_cast<int>(reply.size()), type);
    EXPECT_NE(parsed.action, ReplyAction::kIncomplete);
  }
}

struct FailCase {
  const char* what;
  std::vector<uint8_t> reply;
  uint8_t request_type;
  ReplyAction action;
  int message_id;
  int kind;
};

// Proves the outcome of each error, text and unexpected reply for both request kinds.
TEST(LocatorReplyTest, ReplyOutcomes) {
  const FailCase cases[] = {
      {"E 1",
       {3, 'E', 1},
       'C',
       ReplyAction::kFail,
       net_messages::kCouldNotLocateServer,
       kLocatorFailRejected},
      {"E 2",
       {3, 'E', 2},
       'C',
       ReplyAction::kFail,
       net_messages::kIncorrectProtocol,
       kLocatorFailProtocolRetry},
      {"E 3",
       {3, 'E', 3},
       'C',
       ReplyAction::kFail,
       net_messages::kIncorrectProtocol,
       kLocatorFailTimeout},
      {"E 4",
       {3, 'E', 4},
       'C',
       ReplyAction::kFail,
       net_messages::kIncorrectProtocol,
       kLocatorFailProtocolFatal},
      {"E 9",
       {3, 'E', 9},
       'C',
       ReplyAction::kFail,
       net_messages::kUnrecognizedServerError,
       kLocatorFailUnrecognized},
      {"E of 4 bytes",
       {4, 'E', 1, 0},
       'C',
       ReplyAction::kFail,
       net_messages::kUnrecognizedServerError,
       kLocatorFailUnrecognized},
      {"E on a text request", {3, 'E', 1}, 'U', ReplyAction::kKeepText, 0, 0},
      {"E of 2 bytes on a text request", {2, 'E'}, 'U', ReplyAction::kKeepText, 0, 0},
      {"U on a server request",
       {4, 'U', 0, 0},
       'C',
       ReplyAction::kFail,
       net_messages::kCommunicationError,
       kLocatorFailCommunication},
      {"C on a text request",
       {15, 'C', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
       'U',
       ReplyAction::kFail,
       net_messages::kCommunicationError,
       kLocatorFailCommunication},
      {"unknown type",
       {2, 'Z'},
       'C',
       ReplyAction::kFail,
       net_messages::kCommunicationError,
       kLocatorFailCommunication},
      {"empty list",
       {15, 'C', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
       'C',
       ReplyAction::kFail,
       net_messages::kCouldNotLocateServer,
       kLocatorFailCommunication},
      {"U with empty text", {4, 'U', 0, 0}, 'U', ReplyAction::kUseText, 0, 0},
  };
  for (const auto& c : cases) {
    const auto parsed =
        ParseLocatorReply(c.reply.data(), static_cast<int>(c.reply.size()), c.request_type);
    EXPECT_EQ(parsed.action, c.action) << c.what;
    if (c.action == ReplyAction::kFail) {
      EXPECT_EQ(parsed.message_id, c.message_id) << c.what;
      EXPECT_EQ(parsed.failure_kind, c.kind) << c.what;
    }
  }
}

// Proves what the bytes received mean once the server has closed the connection: a complete
// reply as ever, an error reply cut short is an unrecognized error on a server request,
// anything else incomplete a communication error.
TEST(LocatorReplyTest, RepliesAtClose) {
  const FailCase cases[] = {
      {"short E",
       {3, 'E'},
       'C',
       ReplyAction::kFail,
       net_messages::kUnrecognizedServerError,
       kLocatorFailUnrecognized},
      {"short E on a text request", {3, 'E'}, 'U', ReplyAction::kKeepText, 0, 0},
      {"complete E 2",
       {3, 'E', 2},
       'C',
       ReplyAction::kFail,
       net_messages::kIncorrectProtocol,
       kLocatorFailProtocolRetry},
      {"nothing",
       {},
       'C',
       ReplyAction::kFail,
       net_messages::kCommunicationError,
       kLocatorFailCommunication},
      {"length byte only",
       {3},
       'C',
       ReplyAction::kFail,
       net_messages::kCommunicationError,
       kLocatorFailCommunication},
      {"list cut short",
       {15, 'C', 0, 0, 0},
       'C',
       ReplyAction::kFail,
       net_messages::kCommunicationError,
       kLocatorFailCommunication},
      {"text cut short",
       {9, 'U', 0, 5, 'a'},
       'U',
       ReplyAction::kFail,
       net_messages::kCommunicationError,
       kLocatorFailCommunication},
      {"complete text", {4, 'U', 0, 0}, 'U', ReplyAction::kUseText, 0, 0},
  };
  for (const auto& c : cases) {
    const auto parsed = locator::ParseLocatorReplyAtClose(
        c.reply.data(), static_cast<int>(c.reply.size()), c.request_type);
    EXPECT_EQ(parsed.action, c.action) << c.what;
    if (c.action == ReplyAction::kFail) {
      EXPECT_EQ(parsed.message_id, c.message_id) << c.what;
      EXPECT_EQ(parsed.failure_kind, c.kind) << c.what;
    }
  }
}

// Proves that a text reply points at exactly its m bytes.
TEST(LocatorReplyTest, TextReplyCarriesItsText) {
  const std::vector<uint8_t> reply = {0, 'U', 7, 3, 'a', 'b', 'c', 'x'};
  const auto parsed = ParseLocatorReply(reply.data(), static_cast<int>(reply.size()), 'U');
  ASSERT_EQ(parsed.action, ReplyAction::kUseText);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(parsed.text), parsed.text_length), "abc");
}

// Proves the request layout, and that a name too long for the one-byte length is cut so the
// whole message stays within 255 bytes.
TEST(LocatorRequestTest, LayoutAndLongNameCut) {
  uint8_t out[255];
  const std::string name = "Demo";
  ASSERT_EQ(locator::BuildLocatorRequest('C', name.data(), 4, out), 9);
  EXPECT_EQ(std::vector<uint8_t>(out, out + 9),
            (std::vector<uint8_t>{9, 'C', 1, 0, 4, 'D', 'e', 'm', 'o'}));
  for (int length : {250, 251, 252, 300}) {
    const std::string long_name(length, 'x');
    const int total = locator::BuildLocatorRequest('U', long_name.data(), length, out);
    EXPECT_EQ(total, length <= 250 ? 5 + length : 255) << length;
    EXPECT_EQ(out[0], total) << length;
    EXPECT_EQ(out[4] + 5, total) << length;
  }
}

// Proves how much of a request the server waits for, and which requests it refuses.
TEST(LocatorServerSideTest, RequestSize) {
  const struct {
    std::string bytes;
    int expected;
  } cases[] = {
      {"", 0},
      {std::string(1, 9), 9},
      {std::string("\x09"
                   "C\x01\x00\x04",
                   5),
       9},
      {std::string("\x04", 1), -1},
      {std::string("\x06"
                   "C\x01\x00\x04",
                   5),
       -1},  // a name longer than the message
  };
  for (const auto& c : cases) {
    EXPECT_EQ(locator::LocatorRequestSize(reinterpret_cast<const uint8_t*>(c.bytes.data()),
                                          c.bytes.size()),
              c.expected)
        << c.bytes.size();
  }
}

// Proves that the server's replies are the bytes of the wire table, that the
// installer's parser reads back what was put in, and that lists too long for one
// message are refused, not cut.
TEST(LocatorServerSideTest, RepliesAreTheWireBytes) {
  const struct {
    uint32_t first;
    std::vector<std::string> names;
  } lists[] = {
      {0x0A000001, {}},
      {0, {"x", "y"}},
      {0x7F000001, {"a.example", "10.0.0.2", "c"}},
      {0, {std::string(59, 'n'), std::string(80, 'm')}},
      {0, {std::string(239, 'w')}},  // exactly 255 bytes
  };
  uint8_t out[locator::kMaxMessageSize];
  for (const auto& list : lists) {
    std::vector<locator::NamedServer> named;
    for (const std::string& name : list.names) {
      named.push_back({name.data(), static_cast<int>(name.size())});
    }
    const int size = locator::BuildServerListReply(15000, list.first, 16000, named.data(),
                                                   static_cast<int>(named.size()), out);
    EXPECT_EQ(std::vector<uint8_t>(out, out + size),
              ServerList(15000, list.first, 16000, list.names));
    const auto parsed = ParseLocatorReply(out, size, 'C');
    ASSERT_EQ(parsed.action, ReplyAction::kUseServers) << size;
    const int first = list.first != 0 ? 1 : 0;
    ASSERT_EQ(parsed.server_count,
              std::min<int>(locator::kMaxServers, first + static_cast<int>(list.names.size())));
    if (first == 1) {
      EXPECT_EQ(parsed.servers[0].address, list.first);
    }
    for (int i = first; i < parsed.server_count; ++i) {
      EXPECT_EQ(Name(parsed.servers[i]),
                list.names[i - first].substr(0, locator::kMaxResolvedNameLength));
    }
  }
  const std::string too_long(240, 'w');
  const locator::NamedServer over = {too_long.data(), 240};
  EXPECT_EQ(locator::BuildServerListReply(15000, 0, 0, &over, 1, out), 0);

  for (int length : {0, 1, 251, 252, 300}) {
    const std::string text(length, 't');
    const int size = locator::BuildTextReply(text.data(), length, out);
    const int kept = std::min(length, 251);
    ASSERT_EQ(size, 4 + kept) << length;
    EXPECT_EQ(
        std::vector<uint8_t>(out, out + 4),
        (std::vector<uint8_t>{static_cast<uint8_t>(4 + kept), 'U', 0, static_cast<uint8_t>(kept)}));
    const auto parsed = ParseLocatorReply(out, size, 'U');
    ASSERT_EQ(parsed.action, ReplyAction::kUseText) << length;
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(parsed.text), parsed.text_length),
              text.substr(0, kept));
  }

  for (uint8_t code : {1, 2, 3, 4, 9}) {
    ASSERT_EQ(locator::BuildErrorReply(code, out), 3);
    EXPECT_EQ(std::vector<uint8_t>(out, out + 3), (std::vector<uint8_t>{3, 'E', code}));
    EXPECT_EQ(ParseLocatorReply(out, 3, 'C').action, ReplyAction::kFail) << int{code};
  }
}

}  // namespace
