// The failure report's form: key/value pairs encoded as
// application/x-www-form-urlencoded text.
#pragma once

#include <memory>
#include <string>

#include "library/string.h"

class FormPairList {
 public:
  static constexpr int kMaxPairs = 255;
  static constexpr char kSeparator = '&';

  FormPairList() = default;
  FormPairList(const FormPairList&) = delete;
  FormPairList& operator=(const FormPairList&) = delete;

  // Appends a copy of the pair; ignored once kMaxPairs pairs are held.
  void Add(const Library::String& key, const Library::String& value);
  int Count() const { return count_; }

  // "key=value" for each pair in the order added, joined by '&'. Each text is
  // converted to UTF-8; a space becomes '+'; A-Z a-z 0-9 and - _ . ! ~ * ' ( ) < >
  // stay; every other byte becomes '%' and two lowercase hex digits. An empty list
  // gives an empty text. The caller owns the result (terminated; its length is
  // strlen of it). Null only when memory cannot be obtained.
  std::unique_ptr<char[]> Encode() const;

 private:
  struct Pair {
    Library::String key;
    Library::String value;
  };
  Pair pairs_[kMaxPairs];
  int count_ = 0;
};

// Appends the form encoding of `text` (UTF-8 bytes) to `out`.
void FormEncodeUtf8(const char* text, std::string* out);
