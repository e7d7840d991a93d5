/*
 * Builds and reads the locator's length-prefixed messages for both ends of the connection. A reply
 * is sorted by its type byte and checked against the type of the request, then read by a parser of
 * its own. Each parser works from the first byte every time and keeps no state, so the caller can
 * offer the same bytes again with more behind them. A default LocatorReply means incomplete, and
 * is what the parsers return whenever a field lies beyond the bytes received. Once the connection
 * has closed, waiting is pointless and the closing variant turns that result into a failure.
 */
#include "net/locator_protocol.h"

#include <cstring>

#include "net/locator_messages.h"

namespace locator {
namespace {

uint32_t ReadLe32(const uint8_t* p) {
  // Each byte is widened before its shift, because a top byte of 0x80 or more would not fit a
  // signed int after moving 24 bits.
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

LocatorReply Fail(int message_id, int kind) {
  LocatorReply reply;
  reply.action = ReplyAction::kFail;
  reply.message_id = message_id;
  reply.failure_kind = kind;
  return reply;
}

LocatorReply ParseError(const uint8_t* data, int count, uint8_t request_type) {
  if (request_type == kTypeText) {
    // The content-network address is optional: an error leaves it as it was.
    LocatorReply reply;
    reply.action = ReplyAction::kKeepText;
    return reply;
  }
  if (count < 3) return LocatorReply();
  // Extra bytes are judged before the code, so a 4-byte error with code 1 is unrecognized and does
  // not end the run as a rejection.
  if (count != 3) return Fail(net_messages::kUnrecognizedServerError, kLocatorFailUnrecognized);
  switch (data[2]) {
    case 1:
      return Fail(net_messages::kCouldNotLocateServer, kLocatorFailRejected);
    case 2:
      return Fail(net_messages::kIncorrectProtocol, kLocatorFailProtocolRetry);
    case 3:
      return Fail(net_messages::kIncorrectProtocol, kLocatorFailTimeout);
    case 4:
      return Fail(net_messages::kIncorrectProtocol, kLocatorFailProtocolFatal);
    default:
      return Fail(net_messages::kUnrecognizedServerError, kLocatorFailUnrecognized);
  }
}

LocatorReply ParseText(const uint8_t* data, int count, uint8_t request_type) {
  // A server request has no place for a text: the peer answered the wrong question.
  if (request_type != kTypeText) {
    return Fail(net_messages::kCommunicationError, kLocatorFailCommunication);
  }
  if (count < 4) return LocatorReply();
  const int length = data[3];
  // With a text length of 10, 14 bytes must be present; at 13 the reply is still incomplete.
  if (count < 4 + length) return LocatorReply();
  LocatorReply reply;
  reply.action = ReplyAction::kUseText;
  reply.text = data + 4;
  reply.text_length = length;
  return reply;
}

LocatorReply ParseServers(const uint8_t* data, int count) {
  if (count < kServerListHeaderSize) return LocatorReply();
  LocatorReply reply;
  const int named_port = static_cast<int>(ReadLe32(data + 2));
  const uint32_t first_address = ReadLe32(data + 6);
  const int first_port = static_cast<int>(ReadLe32(data + 10));
  const int named_count = data[14];

  // Slots count the numeric server and the named ones together. With a numeric server and two
  // names, total is 3: slot 0 is filled here and the loop fills 1 and 2.
  int total = named_count;
  int slot = 0;
  if (first_address != 0) {
    reply.servers[0].numeric = true;
    reply.servers[0].address = first_address;
    reply.servers[0].port = first_port;
    total = named_count + 1;
    slot = 1;
  }
  int offset = kServerListHeaderSize;
  // Names beyond the fourth slot are neither read nor waited for.
  for (; slot < total && slot < kMaxServers; ++slot) {
    // A fresh reply is returned so that slots already filled are not taken for a usable list.
    if (offset >= count) return LocatorReply();
    const int length = data[offset];
    if (count - offset - 1 < length) return LocatorReply();
    ServerEntry& entry = reply.servers[slot];
    entry.name = data + offset + 1;
    // Only the stored length is cut. For a name of 80 bytes the entry keeps 59, but the offset
    // still moves by 81 to reach the next length byte.
    entry.name_length = length < kMaxResolvedNameLength + 1 ? length : kMaxResolvedNameLength;
    entry.port = named_port;
    offset += 1 + length;
  }
  reply.server_count = slot;
  // A complete but empty list fails with a kind that asks for a retry, unlike the rejection code,
  // which carries the same message and ends the run.
  if (total == 0) return Fail(net_messages::kCouldNotLocateServer, kLocatorFailCommunication);
  reply.action = ReplyAction::kUseServers;
  return reply;
}

}  // namespace

int BuildLocatorRequest(uint8_t type, const char* name, int name_length, uint8_t* out) {
  if (name == nullptr || name_length < 0) name_length = 0;
  // The cut keeps the total within its single byte: 5 + 250 = 255.
  if (name_length > kMaxRequestNameLength) name_length = kMaxRequestNameLength;
  const int total = kRequestHeaderSize + name_length;
  out[0] = static_cast<uint8_t>(total);
  out[1] = type;
  out[2] = 1;
  out[3] = 0;
  out[4] = static_cast<uint8_t>(name_length);
  if (name_length > 0) std::memcpy(out + kRequestHeaderSize, name, name_length);
  return total;
}

LocatorReply ParseLocatorReply(const uint8_t* data, int count, uint8_t request_type) {
  if (data == nullptr || count < 2) return LocatorReply();
  switch (data[1]) {
    case kTypeServers:
      // A server list on a text request is as wrong as a text on a server request.
      if (request_type != kTypeServers) {
        return Fail(net_messages::kCommunicationError, kLocatorFailCommunication);
      }
      return ParseServers(data, count);
    case kTypeError:
      return ParseError(data, count, request_type);
    case kTypeText:
      return ParseText(data, count, request_type);
    default:
      // An unknown type fails at once, since more bytes could not make it readable.
      return Fail(net_messages::kCommunicationError, kLocatorFailCommunication);
  }
}

LocatorReply ParseLocatorReplyAtClose(const uint8_t* data, int count, uint8_t request_type) {
  const LocatorReply reply = ParseLocatorReply(data, count, request_type);
  if (reply.action != ReplyAction::kIncomplete) return reply;
  // Only a server request gets here with an error reply, because on a text request two bytes
  // already complete it.
  if (count >= 2 && data[1] == kTypeError) {
    return Fail(net_messages::kUnrecognizedServerError, kLocatorFailUnrecognized);
  }
  return Fail(net_messages::kCommunicationError, kLocatorFailCommunication);
}

int LocatorRequestSize(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const int total = data[0];
  if (total < kRequestHeaderSize) return -1;
  // The name length can be checked only once the whole header is there. In a message of 10 bytes a
  // name of 5 fits and one of 6 is malformed; a shorter name is accepted.
  if (size >= kRequestHeaderSize && kRequestHeaderSize + data[4] > total) return -1;
  return total;
}

int BuildErrorReply(uint8_t code, uint8_t* out) {
  out[0] = kErrorReplySize;
  out[1] = kTypeError;
  out[2] = code;
  return kErrorReplySize;
}

int BuildTextReply(const char* text, int length, uint8_t* out) {
  if (length > kMaxTextLength) length = kMaxTextLength;
  if (length < 0) length = 0;
  out[0] = static_cast<uint8_t>(kTextHeaderSize + length);
  out[1] = kTypeText;
  out[2] = 0;
  out[3] = static_cast<uint8_t>(length);
  if (length > 0) std::memcpy(out + kTextHeaderSize, text, static_cast<size_t>(length));
  return kTextHeaderSize + length;
}

int BuildServerListReply(uint32_t port, uint32_t first_address, uint32_t first_port,
                         const NamedServer* servers, int count, uint8_t* out) {
  int size = kServerListHeaderSize;
  for (int i = 0; i < count; ++i) {
    if (servers[i].length < 0 || servers[i].length > 255) return 0;
    size += 1 + servers[i].length;
  }
  // All sizes are checked before the first write, so a refused list leaves the output untouched
  // and the total fits its byte.
  if (count < 0 || count > 255 || size > kMaxMessageSize) return 0;
  out[0] = static_cast<uint8_t>(size);
  out[1] = kTypeServers;
  const uint32_t words[3] = {port, first_address, first_port};
  for (int w = 0; w < 3; ++w) {
    // Lowest byte first, matching ReadLe32: port 80 is written as 50 00 00 00 in hex.
    for (int i = 0; i < 4; ++i) out[2 + 4 * w + i] = static_cast<uint8_t>(words[w] >> (8 * i));
  }
  out[14] = static_cast<uint8_t>(count);
  int at = kServerListHeaderSize;
  for (int i = 0; i < count; ++i) {
    out[at++] = static_cast<uint8_t>(servers[i].length);
    std::memcpy(out + at, servers[i].name, static_cast<size_t>(servers[i].length));
    at += servers[i].length;
  }
  return size;
}

}  // namespace locator
