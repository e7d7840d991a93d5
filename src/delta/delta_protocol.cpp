/*
 * Builds and parses the length-prefixed messages of the delta session for both directions. The
 * builders return byte vectors and refuse names or payloads that would push the length byte past
 * 255. The two readers look only at the front of a receive buffer: they reset the result, report
 * kIncomplete until enough bytes have arrived, then check the layout for the type. Payload, digest
 * and pairs come back as pointers into the caller's buffer, while names are copied.
 */
#include "delta/delta_protocol.h"

#include <cstring>

namespace delta_protocol {
namespace {

void PutLe32(Bytes& out, uint32_t value) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

}  // namespace

uint32_t ReadLe32(const uint8_t* p) {
  // Assembling single bytes works at any alignment and host byte order; the casts come before the
  // shifts so that a high top byte is not shifted into the sign of an int.
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

Bytes BuildPackageRequest(const std::string& package_name) {
  if (package_name.empty() || package_name.size() > static_cast<size_t>(kMaxPackageName)) {
    return {};
  }
  Bytes out;
  out.push_back(static_cast<uint8_t>(package_name.size() + kPackageRequestHeader));
  out.push_back(kTypePackage);
  out.insert(out.end(), package_name.begin(), package_name.end());
  return out;
}

Bytes BuildFileRequest(uint32_t resume_offset, uint32_t block_count, const std::string& name) {
  if (name.empty() || name.size() > static_cast<size_t>(kMaxFileRequestName)) return {};
  const uint32_t with_nul = static_cast<uint32_t>(name.size() + 1);
  Bytes out;
  // The length counts the NUL and the extra byte: a 3-byte name gives with_nul 4 and length 14 + 4
  // + 1 = 19, and the longest name, 239 bytes, gives exactly 255.
  out.push_back(static_cast<uint8_t>(kFileRequestHeader + with_nul + 1));
  out.push_back(kTypeFile);
  PutLe32(out, resume_offset);
  PutLe32(out, block_count);
  PutLe32(out, with_nul);
  out.insert(out.end(), name.begin(), name.end());
  out.push_back(0);
  out.push_back(0);  // the byte without meaning
  return out;
}

std::vector<Bytes> BuildChecksumMessages(const uint8_t* pairs, size_t count) {
  std::vector<Bytes> messages;
  // With count 30 the messages carry 12, 12 and 6 entries, with length bytes 253, 253 and 127.
  // With count 0 the loop is skipped and only the end of checksums goes out.
  for (size_t first = 0; first < count; first += kChecksumsPerMessage) {
    const size_t entries = count - first < static_cast<size_t>(kChecksumsPerMessage)
                               ? count - first
                               : static_cast<size_t>(kChecksumsPerMessage);
    Bytes out;
    out.push_back(static_cast<uint8_t>(1 + kChecksumEntrySize * entries));
    for (size_t i = 0; i < entries; ++i) {
      out.push_back(kTypeBlock);
      // The source advances 20 bytes per pair while the output advances 21, because each entry
      // gets its own type letter.
      const uint8_t* pair = pairs + (first + i) * kChecksumPairSize;
      out.insert(out.end(), pair, pair + kChecksumPairSize);
    }
    messages.push_back(out);
  }
  messages.push_back(EndOfChecksums());
  return messages;
}

Bytes EndOfChecksums() { return {kEndOfChecksumsSize, kTypeBlock, 0}; }

Bytes BuildPackageReply(uint8_t version, uint8_t file_count, uint32_t package_size) {
  Bytes out = {kPackageReplySize, kTypePackage, version, file_count};
  PutLe32(out, package_size);
  return out;
}

Bytes BuildFileEntry(const uint8_t digest[16], const std::string& name) {
  if (name.empty() || name.size() > static_cast<size_t>(kMaxFileEntryName)) return {};
  Bytes out;
  out.push_back(static_cast<uint8_t>(kFileEntryHeader + name.size() + 1));
  out.push_back(kTypeFile);
  out.insert(out.end(), digest, digest + 16);
  out.insert(out.end(), name.begin(), name.end());
  out.push_back(0);
  return out;
}

Bytes BuildEndOfList() { return {kEndOfListSize, kTypeFile, 0}; }

Bytes BuildFileStart(uint32_t file_size) {
  Bytes out = {kFileStartSize, kTypeFileStart};
  PutLe32(out, file_size);
  return out;
}

Bytes BuildData(uint8_t sub_type, int32_t block_index, const uint8_t* payload, size_t size) {
  if (size > static_cast<size_t>(kMaxDataPayload)) return {};
  Bytes out = {static_cast<uint8_t>(kDataHeader + size), kTypeData, sub_type};
  // The cast keeps the bit pattern, so -1 travels as four 0xFF bytes and the reader's cast turns
  // it back into -1.
  PutLe32(out, static_cast<uint32_t>(block_index));
  if (size > 0) out.insert(out.end(), payload, payload + size);
  return out;
}

Bytes BuildError(uint8_t code) { return {3, kTypeError, code}; }

ReadStatus ReadServerMessage(const uint8_t* data, int count, ServerMessage* message) {
  *message = ServerMessage();
  if (count < 2) return ReadStatus::kIncomplete;
  const int length = data[0];
  if (length < 2) return ReadStatus::kMalformed;
  message->type = data[1];
  // Errors are handled before the length check, so three buffered bytes are enough whatever larger
  // length the first byte announces.
  if (message->type == kTypeError) {
    if (count < 3) return ReadStatus::kIncomplete;
    // The whole buffer counts as the error message, so a caller that consumes size bytes leaves
    // nothing behind it.
    message->size = count;
    return ReadStatus::kComplete;
  }
  if (count < length) return ReadStatus::kIncomplete;
  message->size = length;
  switch (message->type) {
    case kTypePackage:
      if (length != kPackageReplySize) return ReadStatus::kMalformed;
      message->version = data[2];
      message->file_count = data[3];
      message->package_size = ReadLe32(data + 4);
      return ReadStatus::kComplete;
    case kTypeFile: {
      // This test must precede the minimum length check, which would reject a 3-byte message.
      if (length == kEndOfListSize) {
        message->end_of_list = true;
        return ReadStatus::kComplete;
      }
      if (length < kFileEntryHeader + 1) return ReadStatus::kMalformed;
      const uint8_t* name = data + kFileEntryHeader;
      // The search stops at the message's end, so a NUL belonging to the next buffered message
      // cannot complete this name.
      const void* nul = std::memchr(name, 0, static_cast<size_t>(length - kFileEntryHeader));
      if (nul == nullptr) return ReadStatus::kMalformed;
      // Points into data, so it is good only while the caller leaves those bytes in place.
      message->digest = data + 2;
      message->name.assign(reinterpret_cast<const char*>(name),
                           static_cast<const uint8_t*>(nul) - name);
      return ReadStatus::kComplete;
    }
    case kTypeFileStart:
      if (length != kFileStartSize) return ReadStatus::kMalformed;
      message->file_size = ReadLe32(data + 2);
      return ReadStatus::kComplete;
    case kTypeData:
      if (length < kDataHeader) return ReadStatus::kMalformed;
      message->sub_type = data[2];
      message->block_index = static_cast<int32_t>(ReadLe32(data + 3));
      message->payload = data + kDataHeader;
      // A message of exactly 7 bytes is valid and has payload size 0, which lets a block reference
      // travel without literal bytes.
      message->payload_size = length - kDataHeader;
      return ReadStatus::kComplete;
    default:
      return ReadStatus::kComplete;  // the state's handler refuses the type
  }
}

ReadStatus ReadClientMessage(const uint8_t* data, int count, ClientMessage* message) {
  *message = ClientMessage();
  if (count < 1) return ReadStatus::kIncomplete;
  const int length = data[0];
  // Length and type are judged as soon as their bytes arrive, so a bad start is refused without
  // waiting for the rest of the message.
  if (length < 2) return ReadStatus::kMalformed;
  if (count < 2) return ReadStatus::kIncomplete;
  const uint8_t type = data[1];
  if (type != kTypePackage && type != kTypeFile && type != kTypeBlock) {
    return ReadStatus::kMalformed;
  }
  if (count < length) return ReadStatus::kIncomplete;
  message->size = length;
  if (type == kTypePackage) {
    message->kind = ClientMessage::kPackageRequest;
    message->name.assign(reinterpret_cast<const char*>(data + 2), length - 2);
    return ReadStatus::kComplete;
  }
  if (type == kTypeFile) {
    if (length < kFileRequestHeader + 2) return ReadStatus::kMalformed;
    message->kind = ClientMessage::kFileRequest;
    message->resume_offset = ReadLe32(data + 2);
    message->block_count = ReadLe32(data + 6);
    const uint32_t with_nul = ReadLe32(data + 10);
    // The stated name length must agree with the message length: length 19 allows only with_nul 4.
    // The minimum of 16 checked above keeps the subtraction positive.
    if (with_nul < 1 || with_nul != static_cast<uint32_t>(length - kFileRequestHeader - 1)) {
      return ReadStatus::kMalformed;
    }
    const char* name = reinterpret_cast<const char*>(data + kFileRequestHeader);
    // The only NUL must be the last name byte, so the copied name never holds an embedded
    // terminator.
    if (name[with_nul - 1] != 0 || std::memchr(name, 0, with_nul - 1) != nullptr) {
      return ReadStatus::kMalformed;
    }
    message->name.assign(name, with_nul - 1);
    return ReadStatus::kComplete;
  }
  // Length 3 cannot be confused with checksums, since 3 - 1 is not a multiple of 21.
  if (length == kEndOfChecksumsSize) {
    if (data[2] != 0) return ReadStatus::kMalformed;
    message->kind = ClientMessage::kEndOfChecksums;
    return ReadStatus::kComplete;
  }
  if ((length - 1) % kChecksumEntrySize != 0) return ReadStatus::kMalformed;
  message->kind = ClientMessage::kChecksums;
  message->entries = (length - 1) / kChecksumEntrySize;
  for (int i = 0; i < message->entries; ++i) {
    // For entry 0 this is the message's type byte itself; the later letters sit at offsets 22, 43
    // and so on.
    if (data[1 + i * kChecksumEntrySize] != kTypeBlock) return ReadStatus::kMalformed;
  }
  // These entries keep their leading letter, so step through them by 21 bytes and skip one, unlike
  // the 20-byte pairs BuildChecksumMessages takes.
  message->pairs = data + 1;
  return ReadStatus::kComplete;
}

}  // namespace delta_protocol
