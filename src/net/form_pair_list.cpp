/*
 * Turns stored pairs into one form text: each key and value is converted to UTF-8, then escaped
 * byte by byte into a growing string, which is finally copied into an array for the caller. Since
 * '&' and '=' inside a text are escaped, the bare ones always separate.
 */
#include "net/form_pair_list.h"

#include <cstring>
#include <new>
#include <string>

namespace {

bool StaysAsIs(unsigned char c) {
  if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
  // strchr also finds the terminator of its list, hence the separate test for zero.
  return std::strchr("-_.!~*'()<>", c) != nullptr && c != '\0';
}

void AppendEncoded(const Library::String& text, std::string* out) {
  FormEncodeUtf8(Library::ToUtf8(text.Text()).c_str(), out);
}

}  // namespace

void FormEncodeUtf8(const char* text, std::string* out) {
  static const char kHex[] = "0123456789abcdef";
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p != 0; ++p) {
    if (*p == ' ') {
      out->push_back('+');
    } else if (StaysAsIs(*p)) {
      out->push_back(static_cast<char>(*p));
    } else {
      out->push_back('%');
      // The byte 0xE9 gives "%e9": high half first, then low half.
      out->push_back(kHex[*p >> 4]);
      out->push_back(kHex[*p & 15]);
    }
  }
}

void FormPairList::Add(const Library::String& key, const Library::String& value) {
  if (count_ >= kMaxPairs) return;
  pairs_[count_].key = key;
  pairs_[count_].value = value;
  ++count_;
}

std::unique_ptr<char[]> FormPairList::Encode() const {
  std::string encoded;
  for (int i = 0; i < count_; ++i) {
    if (i > 0) encoded.push_back(kSeparator);
    AppendEncoded(pairs_[i].key, &encoded);
    encoded.push_back('=');
    AppendEncoded(pairs_[i].value, &encoded);
  }
  std::unique_ptr<char[]> result(new (std::nothrow) char[encoded.size() + 1]);
  if (result) std::memcpy(result.get(), encoded.c_str(), encoded.size() + 1);
  return result;
}
