// The package-list request: one request naming the installer's product, one
// reply listing the packages the installation requires. Portable (no sockets):
// PackageDownloadList sends what BuildPackageListRequest makes and hands what it
// receives to ParsePackageListReply; the package server of `casino-ops serve`
// speaks the same bytes.
//
// Framing (both directions): byte 0 is the length L (1..255) of the whole
// message; a byte 0 of 0 announces the long form: a 16-bit little-endian length
// M follows, counting the message from that length field on, so the whole
// message is M + 1 bytes.
//
// Request (17 bytes, long form):
//   0  1   0
//   1  2   M = 16 (0x10 0x00)
//   3  1   'L'
//   4  13  "Quorvellfetch", no terminator
//
// Reply 'L', after the length field (short or long form); integers big-endian:
//   1       'L'
//   1       b: length of a name; a value above 127 counts as 0
//   b       the name (not used)
//   12      three 32-bit numbers (not used)
//   1       c: number of entries
//   per entry: key (1 length byte, then its bytes), value (1 length byte, then
//   its bytes). A key that starts with "Requires: " (any letter case) names a
//   required package: the rest of the key is its name, the value its version
//   in hexadecimal.
//
// The reply's packages, in the order the driver's records get them: the most
// recently listed first (the reverse of the reply), a name listed again in any
// letter case only once.
//
// Readings that differ from the bare protocol, so that a reply can neither hang
// the step nor reach outside the message:
//   - an 'E' reply is classified by the package server's error table
//     (package_server_errors.h);
//   - a reply longer than the connection's receive buffer fails (68) at once;
//   - every length inside a reply is checked against the message; a reply that
//     does not hold together fails (68);
//   - a package name that is not a safe single folder name fails (68);
//   - other reply types are discarded (and the reply timer ends the wait).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "net/package_server_errors.h"

namespace package_list {

constexpr uint8_t kTypeList = 'L';
constexpr char kProductName[] = "Quorvellfetch";
constexpr int kProductNameLength = 13;
constexpr int kRequestSize = 4 + kProductNameLength;  // 17
constexpr char kRequiresPrefix[] = "Requires: ";
constexpr int kRequiresPrefixLength = 10;
constexpr int kMaxShortMessage = 255;
constexpr int kLongFormHeader = 3;  // 0, M (2 bytes)
constexpr int kMaxReplyNameLength = 127;
constexpr int kUnusedNumbersSize = 12;

// Writes the 17-byte request; returns kRequestSize.
int BuildPackageListRequest(uint8_t out[kRequestSize]);

// Where a framed message lies at the front of a buffer.
struct Frame {
  int header_size = 0;   // 1 (short form) or 3 (long form)
  int message_size = 0;  // the whole message, header included
};
enum class FrameStatus { kIncomplete, kComplete, kMalformed };
// Reads the length field of the message at the front of `data`. kIncomplete
// while the length field has not arrived; kMalformed when the length leaves no
// room for a type byte. Does not wait for the body.
FrameStatus ReadFrame(const uint8_t* data, int count, Frame* frame);

// Writes `body` (type byte first) with a length field: the short form when the
// whole message fits 255 bytes, else the long form. Empty when the body is
// longer than the long form can carry.
std::vector<uint8_t> FrameMessage(const std::vector<uint8_t>& body);

struct RequiredPackage {
  std::string name;  // ANSI bytes
  uint32_t version = 0;
};

enum class ReplyAction {
  kIncomplete,   // consume nothing, wait for more bytes
  kUsePackages,  // replace the driver's list with `packages`, then continue
  kDiscard,      // consume `consumed` bytes, nothing else
  kFail,         // fail the attempt with `failure`
};

struct PackageListReply {
  ReplyAction action = ReplyAction::kIncomplete;
  std::vector<RequiredPackage> packages;  // kUsePackages, in record order
  package_server::Failure failure;        // kFail
  int consumed = 0;                       // kDiscard, kUsePackages: the message's size
};

// Parses the reply at the front of `data` (`count` bytes buffered). A message
// of more than `buffer_size` bytes can never be buffered whole: it fails at once.
// Never reads past data + count.
PackageListReply ParsePackageListReply(const uint8_t* data, int count, int buffer_size);

// A reply body for the server (type 'L' first): `name`, three zero numbers and
// one "Requires: <name>" entry per package with its version in lower-case hex.
// Empty when a name or key does not fit its length byte.
std::vector<uint8_t> BuildPackageListReplyBody(const std::string& name,
                                               const std::vector<RequiredPackage>& packages);

}  // namespace package_list
