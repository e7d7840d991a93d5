/*
 * Makes and reads the bytes of the package-list exchange for both ends. The requesting end sends
 * the fixed request and passes its buffered bytes to ParsePackageListReply, which has ReadFrame
 * find the message's extent, walks the body with a bounds-checked Reader and answers with an
 * action: wait, discard, use the packages or fail. The serving end builds a body with
 * BuildPackageListReplyBody and wraps it with FrameMessage. Nothing is kept between calls, so an
 * incomplete reply is parsed again from its first byte.
 */
#include "net/package_list_protocol.h"

#include <cstring>

#include "packages/server_names.h"

namespace package_list {
namespace {

using package_server::Failure;

PackageListReply Fail(Failure failure) {
  PackageListReply reply;
  reply.action = ReplyAction::kFail;
  reply.failure = failure;
  return reply;
}

// Shared by the framing, length and package name checks, so a reply that breaks any of them fails
// the same way.
PackageListReply Malformed() {
  return Fail({package_server::kCommunicationError, package_server::kFailTransfer});
}

// Only ASCII letters change, whatever the locale; bytes above 127 compare as they are.
char Upper(uint8_t c) {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : static_cast<char>(c);
}

bool SameNoCase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (Upper(static_cast<uint8_t>(a[i])) != Upper(static_cast<uint8_t>(b[i]))) return false;
  }
  return true;
}

bool StartsWithRequires(const uint8_t* key, int length) {
  if (length < kRequiresPrefixLength) return false;
  for (int i = 0; i < kRequiresPrefixLength; ++i) {
    if (Upper(key[i]) != Upper(static_cast<uint8_t>(kRequiresPrefix[i]))) return false;
  }
  return true;
}

// Hexadecimal digits from the start of the value; the first other character ends it.
uint32_t HexValue(const uint8_t* text, int length) {
  uint32_t value = 0;
  for (int i = 0; i < length; ++i) {
    const uint8_t c = text[i];
    uint32_t digit;
    if (c >= '0' && c <= '9') {
      digit = c - '0';
    } else if (c >= 'a' && c <= 'f') {
      digit = c - 'a' + 10;
    } else if (c >= 'A' && c <= 'F') {
      digit = c - 'A' + 10;
    } else {
      break;
    }
    // Unsigned arithmetic wraps, so of more than eight digits only the last eight count. "1f"
    // gives 1 * 16 + 15 = 31; an empty value gives 0.
    value = value * 16 + digit;
  }
  return value;
}

// A reader over one message's bytes that refuses to go past them.
class Reader {
 public:
  Reader(const uint8_t* data, int size) : data_(data), size_(size) {}
  bool Byte(int* value) {
    if (position_ >= size_) return false;
    *value = data_[position_++];
    return true;
  }
  bool Bytes(int count, const uint8_t** bytes) {
    // Comparing with the bytes left avoids a sum that could overflow. A refused read leaves the
    // position unmoved, and a count of 0 succeeds even at the end.
    if (count < 0 || count > size_ - position_) return false;
    *bytes = data_ + position_;
    position_ += count;
    return true;
  }

 private:
  const uint8_t* data_;
  int size_;
  int position_ = 0;
};

}  // namespace

int BuildPackageListRequest(uint8_t out[kRequestSize]) {
  out[0] = 0;
  out[1] = static_cast<uint8_t>(kRequestSize - 1);
  out[2] = 0;
  out[3] = kTypeList;
  std::memcpy(out + 4, kProductName, kProductNameLength);
  return kRequestSize;
}

FrameStatus ReadFrame(const uint8_t* data, int count, Frame* frame) {
  if (count < 1) return FrameStatus::kIncomplete;
  if (data[0] != 0) {
    // A length of 1 covers only the length byte itself and leaves no type byte.
    if (data[0] < 2) return FrameStatus::kMalformed;
    frame->header_size = 1;
    frame->message_size = data[0];
    return FrameStatus::kComplete;
  }
  if (count < kLongFormHeader) return FrameStatus::kIncomplete;
  const int length = data[1] | (data[2] << 8);
  if (length < kLongFormHeader) return FrameStatus::kMalformed;  // no type byte
  frame->header_size = kLongFormHeader;
  // M does not count the leading 0 byte: M = 16 makes a 17-byte message.
  frame->message_size = length + 1;
  return FrameStatus::kComplete;
}

std::vector<uint8_t> FrameMessage(const std::vector<uint8_t>& body) {
  std::vector<uint8_t> message;
  // The length byte counts itself: a 254-byte body gives 255, the longest short form. A 255-byte
  // body takes the long form with M = 257, sent as 0, 1, 1.
  if (body.size() + 1 <= static_cast<size_t>(kMaxShortMessage)) {
    message.push_back(static_cast<uint8_t>(body.size() + 1));
  } else {
    const size_t length = body.size() + 2;
    // M has 16 bits, so the longest body is 65533 bytes.
    if (length > 0xFFFF) return message;
    message.push_back(0);
    message.push_back(static_cast<uint8_t>(length));
    message.push_back(static_cast<uint8_t>(length >> 8));
  }
  message.insert(message.end(), body.begin(), body.end());
  return message;
}

PackageListReply ParsePackageListReply(const uint8_t* data, int count, int buffer_size) {
  Frame frame;
  const FrameStatus status = ReadFrame(data, count, &frame);
  if (status == FrameStatus::kIncomplete) return PackageListReply();
  if (status == FrameStatus::kMalformed) return Malformed();
  // A message the receive buffer cannot hold would never complete.
  if (frame.message_size > buffer_size) return Malformed();
  if (count < frame.message_size) return PackageListReply();

  // ReadFrame guarantees room for a type byte and the whole message is buffered by now, so this
  // index lies inside it.
  const uint8_t type = data[frame.header_size];
  // Any other message, an error ('E') included, is discarded: the run goes on as
  // when the connection ends without a list (the request is retried). An error
  // never ends the run here, whatever its code.
  if (type != kTypeList) {
    PackageListReply reply;
    reply.action = ReplyAction::kDiscard;
    reply.consumed = count;
    return reply;
  }

  Reader reader(data + frame.header_size + 1, frame.message_size - frame.header_size - 1);
  int name_length = 0;
  const uint8_t* skipped = nullptr;
  if (!reader.Byte(&name_length)) return Malformed();
  // With b above 127 no name bytes are skipped: the twelve unused bytes are taken to start right
  // after b.
  if (name_length > kMaxReplyNameLength) name_length = 0;
  if (!reader.Bytes(name_length, &skipped)) return Malformed();
  if (!reader.Bytes(kUnusedNumbersSize, &skipped)) return Malformed();
  int entries = 0;
  if (!reader.Byte(&entries)) return Malformed();

  std::vector<RequiredPackage> listed;
  for (int i = 0; i < entries; ++i) {
    int key_length = 0;
    int value_length = 0;
    const uint8_t* key = nullptr;
    const uint8_t* value = nullptr;
    if (!reader.Byte(&key_length) || !reader.Bytes(key_length, &key)) return Malformed();
    if (!reader.Byte(&value_length) || !reader.Bytes(value_length, &value)) return Malformed();
    // Tested only after key and value are both read, so a skipped entry still moves the reader on
    // to the next one.
    if (!StartsWithRequires(key, key_length)) continue;
    const char* name = reinterpret_cast<const char*>(key + kRequiresPrefixLength);
    const size_t length = static_cast<size_t>(key_length - kRequiresPrefixLength);
    if (!PackageManagement::IsSafeServerPackageName(name, length)) return Malformed();
    RequiredPackage package;
    package.name.assign(name, length);
    package.version = HexValue(value, value_length);
    // The first listing of a name wins and keeps its version; a later one in any letter case is
    // dropped.
    bool seen = false;
    for (const RequiredPackage& earlier : listed)
      seen = seen || SameNoCase(earlier.name, package.name);
    if (!seen) listed.push_back(package);
  }

  PackageListReply reply;
  reply.action = ReplyAction::kUsePackages;
  // Entries A, B, a leave A and B in `listed`, and the result is B, A.
  reply.packages.assign(listed.rbegin(), listed.rend());
  reply.consumed = count;
  return reply;
}

std::vector<uint8_t> BuildPackageListReplyBody(const std::string& name,
                                               const std::vector<RequiredPackage>& packages) {
  std::vector<uint8_t> body;
  if (name.size() > static_cast<size_t>(kMaxReplyNameLength) || packages.size() > 255) return {};
  body.push_back(kTypeList);
  body.push_back(static_cast<uint8_t>(name.size()));
  body.insert(body.end(), name.begin(), name.end());
  body.insert(body.end(), kUnusedNumbersSize, 0);
  body.push_back(static_cast<uint8_t>(packages.size()));
  for (const RequiredPackage& package : packages) {
    const std::string key = std::string(kRequiresPrefix) + package.name;
    static const char kDigits[] = "0123456789abcdef";
    std::string value;
    uint32_t version = package.version;
    // The test comes last so that version 0 still yields "0". Version 31 puts in 'f' (31 & 15 =
    // 15), then '1' before it, giving "1f".
    do {
      value.insert(value.begin(), kDigits[version & 15]);
      version >>= 4;
    } while (version != 0);
    // The prefix takes 10 of the 255 key bytes, leaving 245 for the package name. One key that is
    // too long gives up the whole body.
    if (key.size() > 255) return {};
    body.push_back(static_cast<uint8_t>(key.size()));
    body.insert(body.end(), key.begin(), key.end());
    body.push_back(static_cast<uint8_t>(value.size()));
    body.insert(body.end(), value.begin(), value.end());
  }
  return body;
}

}  // namespace package_list
