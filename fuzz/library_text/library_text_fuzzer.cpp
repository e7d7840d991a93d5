// Feeds outside bytes to the library's text readers: the String wire form (delta messages),
// line reading over a stream in both widths, and UTF-8 and ANSI decoding.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "library/stream.h"
#include "library/string.h"

namespace {

// A stream over a byte array, so that line reading runs on exactly the fuzzer's bytes.
class MemoryStream : public Library::Stream {
 public:
  MemoryStream(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  // Copies what is left when less than `count` remains, and reports the end as -1, not 0. With 10
  // bytes and the position at 8, a read of 4 gives 2 and the next gives -1.
  int32_t Read(void* buffer, int32_t count) override {
    if (!buffer || count < 0) return -1;
    if (count == 0) return 0;
    if (position_ >= size_) return -1;
    size_t n = size_ - position_;
    if (n > static_cast<size_t>(count)) n = static_cast<size_t>(count);
    std::memcpy(buffer, data_ + position_, n);
    position_ += n;
    return static_cast<int32_t>(n);
  }
  int32_t Write(const void*, int32_t) override { return -1; }
  // Origins 0, 1 and 2 count from the start, the current position and the end. A position beyond
  // the end is accepted; the next non-empty Read then returns -1.
  int64_t Seek(int64_t offset, int origin) override {
    int64_t base = origin == 0   ? 0
                   : origin == 1 ? static_cast<int64_t>(position_)
                   : origin == 2 ? static_cast<int64_t>(size_)
                                 : -1;
    if (base < 0 || base + offset < 0) return -1;
    position_ = static_cast<size_t>(base + offset);
    return static_cast<int64_t>(position_);
  }
  int64_t Tell() override { return static_cast<int64_t>(position_); }

 private:
  // Borrowed, so the bytes must outlive the stream.
  const uint8_t* data_;
  size_t size_;
  size_t position_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const uint8_t selector = data[0];
  // Line limit from 0 to 63, so the zero limit is tried too.
  const int32_t n = data[1] % 64;
  data += 2;
  size -= 2;
  switch (selector % 4) {
    case 0: {
      Library::String s;
      uint32_t used = s.Deserialize(data, size);
      // Zero means the bytes were refused. Accepted bytes must serialize back to exactly the same
      // `used` bytes; the call with null gives the size to allocate.
      if (used != 0) {
        if (used > size) abort();
        std::vector<uint8_t> again(s.Serialize(nullptr));
        if (s.Serialize(again.data()) != used || std::memcmp(again.data(), data, used) != 0) {
          abort();
        }
      }
      break;
    }
    case 1: {
      MemoryStream stream(data, size);
      std::vector<char> line(static_cast<size_t>(n) + 1);
      // Caps the calls at size + 2, so a reader that kept succeeding without consuming anything
      // could not hang the run.
      for (size_t guard = 0; guard <= size + 1; ++guard) {
        if (!stream.ReadLine(line.data(), n)) break;
        // The limit includes the terminator: with n = 5 a line has at most 4 characters.
        if (n > 0 && std::strlen(line.data()) >= static_cast<size_t>(n)) abort();
        if (n == 0) break;
      }
      break;
    }
    case 2: {
      MemoryStream stream(data, size);
      std::vector<wchar_t> line(static_cast<size_t>(n) + 1);
      for (size_t guard = 0; guard <= size + 1; ++guard) {
        if (!stream.ReadLineWide(line.data(), n)) break;
        if (n == 0) break;
      }
      break;
    }
    default: {
      std::vector<char> text(data, data + size);
      // Both decoders below get only a pointer, so the terminator is what ends their reading.
      text.push_back(0);
      Library::String utf8 = Library::FromUtf8(text.data());
      Library::String ansi(text.data());
      // Three bytes for each input byte plus a terminator: 10 bytes give 31. Both conversions
      // share it, and their results are not compared.
      std::vector<char> back(size * 3 + 1);
      Library::WideToUtf8(back.data(), utf8.Text(), static_cast<uint32_t>(back.size()));
      Library::WideToAnsi(back.data(), ansi.Text(), static_cast<uint32_t>(back.size()));
      break;
    }
  }
  return 0;
}
