/*
 * Checks the package list messages byte by byte, from the request through framing to the parsed
 * reply. ListBody builds a reply body by hand, and Short or Long puts the length in front. The
 * tests then give the bytes to ParsePackageListReply and compare the action, the package names and
 * the bytes consumed. The last tests turn this round and hold the server-side builder and
 * FrameMessage to the same hand-made layout.
 */
#include "net/package_list_protocol.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "net/package_server_errors.h"

namespace {

using package_list::ParsePackageListReply;
using package_list::ReplyAction;
using Bytes = std::vector<uint8_t>;

// The buffer capacity told to the parser. A message whose announced size exceeds it can't ever be
// complete, so it has to fail instead of wait.
constexpr int kBuffer = 1024;

// An 'L' body: name, three numbers, entries (key, value).
Bytes ListBody(const std::vector<std::pair<std::string, std::string>>& entries,
               const std::string& name = "casino") {
  // Lengths and the entry count are single bytes, so each must stay below 256. With the default
  // name and the one entry "Requires: Lobby" = "1a", the body is 1 + 1 + 6 + 12 + 1 + 16 + 3 = 40
  // bytes.
  Bytes body = {'L', static_cast<uint8_t>(name.size())};
  body.insert(body.end(), name.begin(), name.end());
  body.insert(body.end(), 12, 0);
  body.push_back(static_cast<uint8_t>(entries.size()));
  for (const auto& [key, value] : entries) {
    body.push_back(static_cast<uint8_t>(key.size()));
    body.insert(body.end(), key.begin(), key.end());
    body.push_back(static_cast<uint8_t>(value.size()));
    body.insert(body.end(), value.begin(), value.end());
  }
  return body;
}

// The length byte counts itself, so a 40-byte body gets 41. The body may have at most 254 bytes:
// at 255 the byte would wrap to 0, which marks the long form.
Bytes Short(const Bytes& body) {
  Bytes message = {static_cast<uint8_t>(body.size() + 1)};
  message.insert(message.end(), body.begin(), body.end());
  return message;
}

// The 16-bit little-endian length counts its own two bytes and the body, but not the leading 0. A
// 14-byte body gives m = 16 and a message of 17 bytes.
Bytes Long(const Bytes& body) {
  const size_t m = body.size() + 2;
  Bytes message = {0, static_cast<uint8_t>(m), static_cast<uint8_t>(m >> 8)};
  message.insert(message.end(), body.begin(), body.end());
  return message;
}

// Keeps the parser's order, so the comparisons also check that the last entry comes first.
std::vector<std::string> Names(const package_list::PackageListReply& reply) {
  std::vector<std::string> names;
  for (const auto& package : reply.packages) names.push_back(package.name);
  return names;
}

// Tests that the request is the 17 bytes of the long form naming the product.
TEST(PackageListProtocol, RequestBytes) {
  uint8_t request[package_list::kRequestSize];
  ASSERT_EQ(package_list::BuildPackageListRequest(request), 17);
  // 0x10 is 16: two length bytes and the 14 characters after them. The leading 0 makes it 17.
  const Bytes expected = {0,   0x10, 0,   'L', 'Q', 'u', 'o', 'r', 'v',
                          'e', 'l',  'l', 'f', 'e', 't', 'c', 'h'};
  EXPECT_EQ(Bytes(request, request + 17), expected);
}

struct ListCase {
  const char* what;
  Bytes reply;
  std::vector<std::string> names;
};

// Tests the replies that give a package list, short and long framing, and the record order.
TEST(PackageListProtocol, RepliesThatGiveAList) {
  const Bytes lobby_cashier = ListBody({{"Requires: Lobby", "1a"}, {"Requires: Cashier", "2"}});
  // This body has 316 bytes, too many for the short form. Its length field is 318 = 0x013E, so the
  // high byte counts as well.
  const Bytes big_name =
      ListBody({{"Requires: Lobby", "1"}, {"Requires: " + std::string(150, 's'), "2"}},
               std::string(120, 'n'));
  const std::vector<ListCase> cases = {
      {"short form, reverse order", Short(lobby_cashier), {"Cashier", "Lobby"}},
      {"long form", Long(lobby_cashier), {"Cashier", "Lobby"}},
      {"prefix in any case", Short(ListBody({{"REQUIRES: Games", "3"}})), {"Games"}},
      {"other keys ignored", Short(ListBody({{"Version", "7"}, {"Requires: A", "1"}})), {"A"}},
      {"duplicate in other case dropped",
       Short(ListBody({{"Requires: Lobby", "1"}, {"requires: LOBBY", "2"}})),
       {"Lobby"}},
      {"name length above 127 counts as none",
       Short([] {
         // No name bytes follow the 200; the twelve bytes of numbers come at once. A parser that
         // skipped 200 bytes would run past the message.
         Bytes body = {'L', 200};
         body.insert(body.end(), 12, 0);
         body.push_back(1);
         const std::string key = "Requires: Poker";
         body.push_back(static_cast<uint8_t>(key.size()));
         body.insert(body.end(), key.begin(), key.end());
         // A value of length 0 is an empty version, and the entry still yields a package.
         body.push_back(0);
         return body;
       }()),
       {"Poker"}},
      {"a long reply of 300 bytes", Long(big_name), {std::string(150, 's'), "Lobby"}},
      {"no entries", Short(ListBody({})), {}},
  };
  for (const ListCase& c : cases) {
    const auto reply =
        ParsePackageListReply(c.reply.data(), static_cast<int>(c.reply.size()), kBuffer);
    ASSERT_EQ(reply.action, ReplyAction::kUsePackages) << c.what;
    EXPECT_EQ(Names(reply), c.names) << c.what;
    // The whole message must be reported as consumed, framing bytes included, even where entries
    // were ignored or dropped.
    EXPECT_EQ(reply.consumed, static_cast<int>(c.reply.size())) << c.what;
  }
}

// Tests that the version is read as hexadecimal.
TEST(PackageListProtocol, VersionIsHexadecimal) {
  const Bytes reply = Short(ListBody({{"Requires: Lobby", "1a"}}));
  const auto parsed = ParsePackageListReply(reply.data(), static_cast<int>(reply.size()), kBuffer);
  ASSERT_EQ(parsed.packages.size(), 1u);
  // Read as decimal, "1a" would stop at the letter and give 1 instead of 26.
  EXPECT_EQ(parsed.packages[0].version, 0x1Au);
}

// The message id and kind are compared only when the action is kFail; in the other rows the zeros
// just fill the fields.
struct OutcomeCase {
  const char* what;
  Bytes bytes;
  ReplyAction action;
  int message_id;
  int kind;
};

// Tests waiting, failing and discarding: framing, errors, lengths past the message, names.
TEST(PackageListProtocol, IncompleteFailedAndDiscardedReplies) {
  // 0x012C is 300, and the leading 0 makes 301. Only 200 bytes are present, so the parser must
  // wait although the type is already readable.
  Bytes long300 = {0, 0x2C, 0x01, 'L'};  // M = 300: 301 bytes
  long300.resize(200, 0);
  Bytes long_full = {0, 0x2C, 0x01};
  long_full.resize(301, 0);
  long_full[3] = 'X';
  // 0x0400 is 1024, plus the leading 0. Just four bytes are given, so the failure must come from
  // the announced length, before the rest arrives.
  const Bytes overflow = {0, 0x00, 0x04, 'L'};  // 1025 bytes: more than the buffer
  // A message cut short by its framing waits, since more bytes may come. An inner count or length
  // that passes the end of a complete message fails, since further bytes belong to the next
  // message. Names that are unfit as a plain path component also fail the whole reply, not just
  // their entry.
  const std::vector<OutcomeCase> cases = {
      {"nothing", {}, ReplyAction::kIncomplete, 0, 0},
      {"long form length not yet here", {0, 0x10}, ReplyAction::kIncomplete, 0, 0},
      {"long form 300 waits for 301 bytes", long300, ReplyAction::kIncomplete, 0, 0},
      {"long form complete, other type", long_full, ReplyAction::kDiscard, 0, 0},
      {"longer than the buffer", overflow, ReplyAction::kFail, package_server::kCommunicationError,
       3},
      {"length byte 1", {1, 'L'}, ReplyAction::kFail, package_server::kCommunicationError, 3},
      // An error reply is discarded whatever its code; the run goes on.
      {"error 0", {3, 'E', 0}, ReplyAction::kDiscard, 0, 0},
      {"error 1", {3, 'E', 1}, ReplyAction::kDiscard, 0, 0},
      {"error 2", {3, 'E', 2}, ReplyAction::kDiscard, 0, 0},
      {"error 18", {3, 'E', 18}, ReplyAction::kDiscard, 0, 0},
      {"error 16", {3, 'E', 16}, ReplyAction::kDiscard, 0, 0},
      {"error 99", {3, 'E', 99}, ReplyAction::kDiscard, 0, 0},
      {"error with more bytes", {3, 'E', 1, 0}, ReplyAction::kDiscard, 0, 0},
      {"error not complete", {3, 'E'}, ReplyAction::kIncomplete, 0, 0},
      {"other type", {3, 'Z', 0}, ReplyAction::kDiscard, 0, 0},
      {"entry count past the message", Short({'L', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2}),
       ReplyAction::kFail, package_server::kCommunicationError, 3},
      {"numbers past the message", Short({'L', 0, 0, 0}), ReplyAction::kFail,
       package_server::kCommunicationError, 3},
      {"key past the message", Short({'L', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 50, 'R'}),
       ReplyAction::kFail, package_server::kCommunicationError, 3},
      {"traversal name", Short(ListBody({{"Requires: ..", "1"}})), ReplyAction::kFail,
       package_server::kCommunicationError, 3},
      {"name with a separator", Short(ListBody({{"Requires: a\\b", "1"}})), ReplyAction::kFail,
       package_server::kCommunicationError, 3},
      {"empty name", Short(ListBody({{"Requires: ", "1"}})), ReplyAction::kFail,
       package_server::kCommunicationError, 3},
      {"drive letter", Short(ListBody({{"Requires: C:x", "1"}})), ReplyAction::kFail,
       package_server::kCommunicationError, 3},
      {"device name", Short(ListBody({{"Requires: nul", "1"}})), ReplyAction::kFail,
       package_server::kCommunicationError, 3},
  };
  for (const OutcomeCase& c : cases) {
    // The empty case passes a null pointer with count 0, so the parser must test the count before
    // it reads.
    const auto reply = ParsePackageListReply(c.bytes.empty() ? nullptr : c.bytes.data(),
                                             static_cast<int>(c.bytes.size()), kBuffer);
    EXPECT_EQ(reply.action, c.action) << c.what;
    if (c.action == ReplyAction::kFail) {
      EXPECT_EQ(reply.failure.message_id, c.message_id) << c.what;
      EXPECT_EQ(reply.failure.kind, c.kind) << c.what;
    }
  }
}

// Tests that a reply split at every byte waits until its last byte and then parses.
TEST(PackageListProtocol, ReplyArrivingInPieces) {
  // The long form puts cuts 1 and 2 inside the length field. The message has 60 bytes, so cuts 0
  // to 59 must all wait.
  const Bytes reply = Long(ListBody({{"Requires: Lobby", "1"}, {"Requires: Slots", "4"}}));
  for (size_t cut = 0; cut < reply.size(); ++cut) {
    EXPECT_EQ(ParsePackageListReply(reply.data(), static_cast<int>(cut), kBuffer).action,
              ReplyAction::kIncomplete)
        << cut;
  }
  EXPECT_EQ(ParsePackageListReply(reply.data(), static_cast<int>(reply.size()), kBuffer).action,
            ReplyAction::kUsePackages);
}

// Tests that the server's reply body, framed, reads back as the packages it lists.
TEST(PackageListProtocol, ServerReplyReadsBack) {
  const Bytes body =
      package_list::BuildPackageListReplyBody("Demo Casino", {{"Lobby", 0x1a}, {"Cashier", 2}});
  const Bytes message = package_list::FrameMessage(body);
  const Bytes expected_body =
      ListBody({{"Requires: Lobby", "1a"}, {"Requires: Cashier", "2"}}, "Demo Casino");
  // Comparing raw bytes pins down details that a round trip would miss: 0x1a is written as "1a"
  // without prefix or padding, and the three numbers are zero.
  EXPECT_EQ(body, expected_body);
  const auto reply =
      ParsePackageListReply(message.data(), static_cast<int>(message.size()), kBuffer);
  EXPECT_EQ(Names(reply), (std::vector<std::string>{"Cashier", "Lobby"}));
}

// Tests that a body too long for a short message gets the long form.
TEST(PackageListProtocol, FrameChoosesTheForm) {
  // 254 + 1 = 255 is the largest length that one byte holds. One more body byte needs the long
  // form, with 255 + 2 = 257 = 0x0101 and 258 bytes in all.
  EXPECT_EQ(package_list::FrameMessage(Bytes(254, 'L')).size(), 255u);
  EXPECT_EQ(package_list::FrameMessage(Bytes(254, 'L'))[0], 255);
  const Bytes framed = package_list::FrameMessage(Bytes(255, 'L'));
  ASSERT_EQ(framed.size(), 258u);
  EXPECT_EQ(Bytes(framed.begin(), framed.begin() + 3), (Bytes{0, 0x01, 0x01}));
}

}  // namespace
