// The locator protocol: one request naming the casino, one reply. Portable (no
// sockets): VeltraneInstallConnection sends what BuildLocatorRequest makes and
// hands what it receives to ParseLocatorReply; the operator's locator service
// (casino-ops serve) reads requests with LocatorRequestSize and answers with the
// Build...Reply functions, so both ends write the bytes from this one table.
//
// Request (single bytes except the name):
//   0  1  total length of the message: 5 + n (at most 255)
//   1  1  type: 'C' (0x43) casino servers, 'U' (0x55) content-network address
//   2  1  1
//   3  1  0
//   4  1  n: length of the casino's display name
//   5  n  the display name in the ANSI code page, no terminator
//
// Replies; byte 0 is a length byte that the installer does not examine, byte 1
// the type. Integers little-endian.
//   'C' server list:
//     0   1  (length)
//     1   1  'C'
//     2   4  port of the servers listed by name
//     6   4  address of a first server given as a number, host order (first octet
//            in the most significant byte); 0 when there is none
//     10  4  port of that first server
//     14  1  k: number of servers listed by name
//     15  .. k names: 1 length byte L, then L bytes (dotted address or host name)
//   'U' text:
//     0 1 (length)   1 1 'U'   2 1 (not examined)   3 1 m   4 m text (ANSI)
//   'E' error, exactly 3 bytes:
//     0 1 (length)   1 1 'E'   2 1 code: 1 unknown casino (ends the run),
//     2 retry, 3 retry (as a time-out), 4 ends the run; others: unrecognized
//
// A reply is read only within the bytes received. A reply whose fields need more
// bytes than have arrived is incomplete (TCP may deliver it in pieces): the
// caller keeps the bytes and offers them again with the next read. An 'E' reply
// is complete with 3 bytes; more than 3 bytes make it "unrecognized", and so do
// fewer when the server closes the connection behind them (a short error).
#pragma once

#include <cstddef>
#include <cstdint>

namespace locator {

constexpr uint8_t kTypeServers = 'C';
constexpr uint8_t kTypeText = 'U';
constexpr uint8_t kTypeError = 'E';

constexpr int kRequestHeaderSize = 5;
constexpr int kMaxMessageSize = 255;
// Longest name that fits the request's one-byte total length.
constexpr int kMaxRequestNameLength = kMaxMessageSize - kRequestHeaderSize;  // 250

constexpr int kServerListHeaderSize = 15;
constexpr int kMaxServers = 4;
// Of a longer name only the first 59 bytes are resolved.
constexpr int kMaxResolvedNameLength = 59;
constexpr int kTextHeaderSize = 4;
constexpr int kMaxTextLength = kMaxMessageSize - kTextHeaderSize;  // 251
constexpr int kErrorReplySize = 3;

// Writes the request for `type` ('C' or 'U') into `out` (room for
// kMaxMessageSize bytes). A name longer than kMaxRequestNameLength bytes is cut
// to that length. Returns the message length (5 + the name bytes used).
int BuildLocatorRequest(uint8_t type, const char* name, int name_length, uint8_t* out);

// One server slot of a 'C' reply.
struct ServerEntry {
  bool numeric = false;  // the first server given as a number
  uint32_t address = 0;  // numeric only: host order
  int port = 0;
  const uint8_t* name = nullptr;  // by name: points into the parsed bytes
  int name_length = 0;            // at most kMaxResolvedNameLength
};

enum class ReplyAction {
  kIncomplete,  // more bytes are needed: consume nothing, wait for the next read
  kUseServers,  // 'C' with servers: write `servers[0..server_count)`, then continue
  kUseText,     // 'U' on a text request: the result text becomes `text`, then continue
  kKeepText,    // 'E' on a text request: continue with the result text unchanged
  kFail,        // fail the attempt with `message_id` and `failure_kind`
};

struct LocatorReply {
  ReplyAction action = ReplyAction::kIncomplete;
  // kUseServers
  ServerEntry servers[kMaxServers];
  int server_count = 0;
  // kUseText: points into the parsed bytes
  const uint8_t* text = nullptr;
  int text_length = 0;
  // kFail
  int message_id = 0;
  int failure_kind = 0;
};

// Parses the reply at the front of `data` (`count` bytes received so far) for a
// request of `request_type` ('C' or 'U'). Never reads past data + count. A
// complete reply uses all bytes offered (the locator sends one reply per request).
LocatorReply ParseLocatorReply(const uint8_t* data, int count, uint8_t request_type);

// The reply as it stands once the server has closed the connection behind the
// `count` bytes received: a complete reply as ParseLocatorReply reads it; an 'E'
// reply on a server request cut short (fewer than 3 bytes) fails as an
// unrecognized server error; any other incomplete reply (nothing at all among
// them) fails as a communication error.
LocatorReply ParseLocatorReplyAtClose(const uint8_t* data, int count, uint8_t request_type);

// The server's side.

// Bytes needed for the whole request at the front of `data`: the length byte's
// value; 0 while the length byte has not arrived; -1 when the request is
// malformed (a length below 5, or a name longer than the message).
int LocatorRequestSize(const uint8_t* data, size_t size);

// Each writes its reply into `out` (room for kMaxMessageSize bytes) and returns
// the reply's length.
int BuildErrorReply(uint8_t code, uint8_t* out);
// A text longer than kMaxTextLength bytes is cut to that length.
int BuildTextReply(const char* text, int length, uint8_t* out);

// A server of a 'C' reply listed by name (a dotted address or a host name).
struct NamedServer {
  const char* name;
  int length;
};
// The server list: `first_address` (host order; 0: none) at `first_port`, then
// `count` servers by name, all at `port`. 0 when the names do not fit
// kMaxMessageSize, or one is longer than 255 bytes.
int BuildServerListReply(uint32_t port, uint32_t first_address, uint32_t first_port,
                         const NamedServer* servers, int count, uint8_t* out);

}  // namespace locator
