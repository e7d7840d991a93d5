/*
 * Implements a growable string of UTF-16 units that shares one buffer between text access,
 * formatting, searching and a byte form for storage. Assignments go through ReserveForAssign,
 * which may drop the old text, and appends through AppendUnits, which keeps it. A string without
 * storage reads as a shared empty text. LockBuffer hands the buffer to a caller for direct
 * writing; until UnlockBuffer recounts the length, other operations refuse the string or treat it
 * as empty. Allocation failures raise no exception: a failed assignment leaves an empty string, a
 * failed append the old text.
 */
#include "library/string.h"

#include <cstdarg>
#include <cstring>
#include <memory>
#include <new>
#include <utility>

#include "library/format.h"

namespace Library {
namespace {

const wchar_t kEmptyText[1] = {0};

uint32_t UnitLength(const wchar_t* text) {
  uint32_t n = 0;
  while (text[n]) ++n;
  return n;
}

// Units are compared as unsigned 16-bit values (a wchar_t holds one UTF-16 unit).
inline uint32_t UnitValue(wchar_t c) { return static_cast<uint32_t>(c) & 0xFFFFu; }

inline wchar_t FoldAscii(wchar_t c) {
  // Only A to Z are folded; accented and other letters stay as they are, whatever the locale.
  return (c >= L'A' && c <= L'Z') ? static_cast<wchar_t>(c - L'A' + L'a') : c;
}

inline bool IsSpace(wchar_t c) { return c == L' ' || (c >= 0x09 && c <= 0x0D); }

// Stops at the first null, not at a stored length, so units behind an embedded null don't count.
// The result is exactly -1, 0 or 1.
int32_t CompareUnits(const wchar_t* a, const wchar_t* b, bool fold) {
  for (;; ++a, ++b) {
    uint32_t x = UnitValue(fold ? FoldAscii(*a) : *a);
    uint32_t y = UnitValue(fold ? FoldAscii(*b) : *b);
    if (x != y) return x < y ? -1 : 1;
    if (x == 0) return 0;
  }
}

wchar_t* Allocate(uint64_t units) {
  // The count includes the terminator, hence the limit of kMaxLength + 1.
  if (units == 0 || units > String::kMaxLength + 1ull) return nullptr;
  return new (std::nothrow) wchar_t[units];
}

// The buffer ladder of Format and FormatAnsi: expand(out, units) writes the pattern's
// expansion and returns the units it needs (terminator excluded); the first buffer that
// holds it (1,024 units on the stack, then 2,048, 4,096, ... up to String::kFormatLimit on
// the heap) goes to take(text, units), whose result is returned. -1 when no buffer is large
// enough or a heap buffer can't be had.
template <typename Unit, typename Expand, typename Take>
int32_t ExpandThroughBuffers(Expand expand, Take take) {
  constexpr size_t kFirstUnits = 1024;
  Unit first[kFirstUnits];
  const size_t needed = expand(first, kFirstUnits);
  // The + 1 is the terminator: 1,023 units still fit the stack buffer, 1,024 don't.
  if (needed + 1 <= kFirstUnits) return take(first, needed);
  if (needed + 1 > String::kFormatLimit) return -1;
  // The first pass already told the size, so the ladder is climbed without trying each step: 3,000
  // units go from 2,048 straight to a buffer of 4,096.
  size_t size = 2 * kFirstUnits;
  while (size < needed + 1) size *= 2;
  std::unique_ptr<Unit[]> buffer(new (std::nothrow) Unit[size]);
  if (!buffer) return -1;
  expand(buffer.get(), size);
  return take(buffer.get(), needed);
}

}  // namespace

String::String() = default;

String::String(const String& other) {
  // Text() is null for a locked source, which makes the copy empty.
  const wchar_t* text = other.Text();
  AssignUnits(text ? text : kEmptyText, text ? other.length_ : 0);
}

String::String(String&& other) noexcept
    : storage_(other.storage_),
      capacity_(other.capacity_),
      length_(other.length_),
      locked_(other.locked_) {
  // The buffer changes owner without moving, so a pointer from LockBuffer stays valid; the lock
  // goes along, and the new string is the one to unlock.
  other.storage_ = nullptr;
  other.capacity_ = 0;
  other.length_ = 0;
  other.locked_ = false;
}

String::String(const wchar_t* text) { Assign(text); }

String::String(const char* text) { Assign(text); }

String::String(wchar_t unit) { AssignUnits(&unit, 1); }

String::~String() { Release(); }

String& String::operator=(const String& other) {
  Assign(other);
  return *this;
}

String& String::operator=(String&& other) noexcept {
  // Buffers are exchanged only when neither side is locked. Otherwise Assign decides: a locked
  // target stays unchanged, and a locked source makes the target empty and keeps its own buffer.
  if (this != &other && !locked_ && !other.locked_) {
    Release();
    std::swap(storage_, other.storage_);
    std::swap(capacity_, other.capacity_);
    std::swap(length_, other.length_);
  } else if (this != &other) {
    Assign(other);
  }
  return *this;
}

String& String::operator=(const wchar_t* text) {
  Assign(text);
  return *this;
}

void String::Release() {
  delete[] storage_;
  storage_ = nullptr;
  capacity_ = 0;
  length_ = 0;
}

const wchar_t* String::Text() const {
  // Null is returned only while locked; an unlocked string without storage gives the shared empty
  // text.
  if (locked_) return nullptr;
  return storage_ ? storage_ : kEmptyText;
}

int32_t String::Length() const { return locked_ ? -1 : static_cast<int32_t>(length_); }

int32_t String::ByteLength() const { return locked_ ? 0 : static_cast<int32_t>(2 * length_); }

bool String::IsEmpty() const { return !locked_ && length_ == 0; }

void String::Clear() {
  if (locked_) return;
  // The storage is kept for reuse, so a cleared string still owns its buffer.
  length_ = 0;
  if (storage_) storage_[0] = 0;
}

// Makes room for n units and a terminator without keeping the old text when it must grow. The
// caller then has to write the units, the terminator and length_. On failure the string is left
// empty and without storage.
bool String::ReserveForAssign(uint32_t n) {
  if (static_cast<uint64_t>(n) + 1 <= capacity_) return true;
  uint64_t wanted = n;
  // Grows to at least twice the old length to save later allocations: with 10 units held in 11
  // slots, assigning 12 allocates 21.
  if (2ull * length_ > wanted) wanted = 2ull * length_;
  ++wanted;
  Release();
  storage_ = Allocate(wanted);
  if (!storage_) return false;
  capacity_ = static_cast<uint32_t>(wanted);
  return true;
}

void String::AssignUnits(const wchar_t* text, uint32_t count) {
  // The source may lie inside our own storage, which growing would free.
  if (storage_ && text >= storage_ && text < storage_ + capacity_) {
    String copy;
    // The temporary has no storage of its own, so this call can't take the same branch again.
    copy.AssignUnits(text, count);
    *this = std::move(copy);
    return;
  }
  if (!ReserveForAssign(count)) return;
  uint32_t i = 0;
  // Reading stops at a null in the source, so a count larger than the text is harmless. The rest
  // is filled with zeros and still counted: "ab" with a count of 5 gives a length of 5.
  for (; i < count && text[i]; ++i) storage_[i] = text[i];
  for (; i < count; ++i) storage_[i] = 0;
  storage_[count] = 0;
  length_ = count;
}

void String::Assign(const wchar_t* text, uint32_t count) {
  if (locked_) return;
  if (!text) {
    Clear();
    return;
  }
  AssignUnits(text, count);
}

void String::Assign(const wchar_t* text) {
  if (locked_) return;
  if (!text) {
    Clear();
    return;
  }
  AssignUnits(text, UnitLength(text));
}

void String::Assign(const String& other) {
  if (this == &other || locked_) return;
  const wchar_t* text = other.Text();
  AssignUnits(text ? text : kEmptyText, text ? other.length_ : 0);
}

void String::Assign(const char* text) {
  if (locked_) return;
  if (!text) {
    Clear();
    return;
  }
  size_t bytes = std::strlen(text);
  // Text that is too long empties the string instead of being cut.
  if (bytes > kMaxLength) {
    Release();
    return;
  }
  uint32_t b = static_cast<uint32_t>(bytes);
  if (!ReserveForAssign(b)) return;
  // The buffer has one slot per byte plus the terminator, which relies on the conversion giving no
  // more units than bytes. The length is what AnsiToWide returns, not the byte count.
  length_ = AnsiToWide(storage_, text, b + 1);
}

void String::AppendUnits(const wchar_t* units, uint32_t count) {
  if (locked_ || count == 0) return;
  uint64_t needed = static_cast<uint64_t>(length_) + count + 1;
  // Too long a result drops the whole append; nothing is added in part.
  if (needed > kMaxLength + 1ull) return;
  std::unique_ptr<wchar_t[]> old;
  if (needed > capacity_) {
    uint64_t wanted = needed;
    // Doubles the old length if that is more than needed: 10 units plus 3 need 14 slots, but 21
    // are allocated.
    if (2ull * length_ + 1 > wanted) wanted = 2ull * length_ + 1;
    wchar_t* grown = Allocate(wanted);
    // Nothing has been changed yet, so a failure leaves the text as it was.
    if (!grown) return;
    if (storage_)
      std::memcpy(grown, storage_, (length_ + 1) * sizeof(wchar_t));
    else
      grown[0] = 0;
    // Keep the old storage until the copy below: units may point into it.
    old.reset(storage_);
    storage_ = grown;
    capacity_ = static_cast<uint32_t>(wanted);
  }
  std::memmove(storage_ + length_, units, count * sizeof(wchar_t));
  length_ += count;
  storage_[length_] = 0;
}

void String::Append(const String& other) {
  if (locked_ || other.locked_ || other.length_ == 0) return;
  AppendUnits(other.storage_, other.length_);
}

String& String::operator+=(const String& other) {
  Append(other);
  return *this;
}

String String::Concat(const String& other) const {
  String result;
  if (locked_) return result;
  result.AssignUnits(Text(), length_);
  // A locked other is skipped by Append, so the result is then a copy of this string alone.
  result.Append(other);
  return result;
}

void String::SetAt(uint32_t index, wchar_t ch) {
  if (locked_ || index >= length_) return;
  storage_[index] = ch;
  // Writing a null cuts the text there: index 2 of "abcdef" leaves "ab" with a length of 2.
  if (ch == 0) length_ = index;
}

void String::Replace(const String& what, const String& with) {
  if (locked_ || what.locked_ || with.locked_ || length_ == 0 || what.length_ == 0) return;
  const uint32_t w = what.length_;
  uint64_t result_length = 0;
  // First pass: measures the result. Matches are taken from the left and don't overlap, so
  // replacing "aa" by "b" in "aaa" gives "ba", a length of 2. The second pass must make the same
  // choices, or the buffer size would be wrong.
  for (uint32_t i = 0; i < length_;) {
    if (i + w <= length_ && std::memcmp(storage_ + i, what.storage_, w * sizeof(wchar_t)) == 0) {
      result_length += with.length_;
      i += w;
    } else {
      ++result_length;
      ++i;
    }
  }
  // A separate buffer leaves the sources intact while copying, even when what or with is this very
  // string. If it can't be had, the text stays unchanged.
  std::unique_ptr<wchar_t[]> result(Allocate(result_length + 1));
  if (!result) return;
  uint64_t out = 0;
  for (uint32_t i = 0; i < length_;) {
    if (i + w <= length_ && std::memcmp(storage_ + i, what.storage_, w * sizeof(wchar_t)) == 0) {
      if (with.length_)
        std::memcpy(result.get() + out, with.storage_, with.length_ * sizeof(wchar_t));
      out += with.length_;
      i += w;
    } else {
      result[out++] = storage_[i++];
    }
  }
  result[out] = 0;
  AssignUnits(result.get(), static_cast<uint32_t>(out));
}

void String::ToLower() {
  if (locked_) return;
  for (uint32_t i = 0; i < length_; ++i) storage_[i] = FoldAscii(storage_[i]);
}

void String::TrimLeft() {
  if (locked_ || length_ == 0) return;
  uint32_t skip = 0;
  while (skip < length_ && IsSpace(storage_[skip])) ++skip;
  if (skip == 0) return;
  // The + 1 moves the terminator along: for two spaces and "ab", three units move.
  std::memmove(storage_, storage_ + skip, (length_ - skip + 1) * sizeof(wchar_t));
  length_ -= skip;
}

void String::TrimRight() {
  if (locked_ || length_ == 0) return;
  while (length_ > 0 && IsSpace(storage_[length_ - 1])) --length_;
  // Needed even when all units were spaces; the terminator then goes into slot 0.
  storage_[length_] = 0;
}

void String::Trim() {
  TrimLeft();
  TrimRight();
}

int32_t String::Format(const wchar_t* pattern, ...) {
  if (locked_ || !pattern) return -1;
  va_list args;
  va_start(args, pattern);
  const int32_t result = ExpandThroughBuffers<wchar_t>(
      [&](wchar_t* out, size_t units) { return FormatWideV(out, units, pattern, args); },
      [this](const wchar_t* text, size_t units) {
        // Assigned only after the expansion is complete, so the arguments may point into this
        // string's own text.
        AssignUnits(text, static_cast<uint32_t>(units));
        return static_cast<int32_t>(units);
      });
  va_end(args);
  return result;
}

int32_t String::FormatAnsi(const char* pattern, ...) {
  if (locked_ || !pattern) return -1;
  va_list args;
  va_start(args, pattern);
  // The narrow expansion is assigned as ANSI text: the result counts UTF-16 units.
  const int32_t result = ExpandThroughBuffers<char>(
      [&](char* out, size_t bytes) { return FormatNarrowV(out, bytes, pattern, args); },
      [this](const char* text, size_t) {
        Assign(text);
        return static_cast<int32_t>(length_);
      });
  va_end(args);
  return result;
}

wchar_t* String::LockBuffer(uint32_t units) {
  if (locked_) return nullptr;
  // The count includes the terminator slot. Zero becomes 1, so a successful lock always gives a
  // real buffer.
  if (units == 0) units = 1;
  if (capacity_ < units) {
    wchar_t* grown = Allocate(units);
    if (!grown) {
      // A failed lock loses the old text and leaves the string unlocked.
      Release();
      return nullptr;
    }
    // The existing text stays readable in the locked buffer, including after growth.
    if (storage_)
      std::memcpy(grown, storage_, (length_ + 1) * sizeof(wchar_t));
    else
      grown[0] = 0;
    delete[] storage_;
    storage_ = grown;
    capacity_ = units;
  }
  locked_ = true;
  return storage_;
}

void String::UnlockBuffer() {
  if (!locked_) return;
  locked_ = false;
  // A writer that left no terminator gets one in the last slot.
  uint32_t n = 0;
  while (n + 1 < capacity_ && storage_[n]) ++n;
  storage_[n] = 0;
  length_ = n;
}

int32_t String::Find(const String& what, uint32_t start) const {
  if (locked_ || what.locked_ || length_ == 0 || what.length_ == 0) return -1;
  if (what.length_ > length_) return -1;
  // The 64-bit index keeps a start near the top of uint32_t from wrapping in the sum; such a start
  // simply finds nothing.
  for (uint64_t i = start; i + what.length_ <= length_; ++i) {
    if (std::memcmp(storage_ + i, what.storage_, what.length_ * sizeof(wchar_t)) == 0) {
      return static_cast<int32_t>(i);
    }
  }
  return -1;
}

String String::Mid(uint32_t start, uint32_t count) const {
  String result;
  if (locked_ || start >= length_) return result;
  uint32_t left = length_ - start;
  // Compared with what is left rather than by adding start and count, which could overflow. A huge
  // count therefore means "to the end".
  if (count > left) count = left;
  result.AssignUnits(storage_ + start, count);
  return result;
}

int32_t String::Compare(const String& other) const {
  const wchar_t* a = locked_ ? kEmptyText : Text();
  const wchar_t* b = other.locked_ ? kEmptyText : other.Text();
  return CompareUnits(a, b, false);
}

int32_t String::Compare(const wchar_t* text) const {
  // Null equals only a string without storage, or a locked one. A string emptied by Clear keeps
  // its buffer and gives 1.
  if (!text) return storage_ && !locked_ ? 1 : 0;
  return CompareUnits(locked_ ? kEmptyText : Text(), text, false);
}

int32_t String::CompareNoCase(const String& other) const {
  const wchar_t* a = locked_ ? kEmptyText : Text();
  const wchar_t* b = other.locked_ ? kEmptyText : other.Text();
  return CompareUnits(a, b, true);
}

int32_t String::CompareNoCase(const wchar_t* text) const {
  if (!text) return storage_ && !locked_ ? 1 : 0;
  return CompareUnits(locked_ ? kEmptyText : Text(), text, true);
}

uint32_t String::Serialize(uint8_t* out) const {
  if (locked_) return 0;
  // With a null out nothing is written, but the size is still returned, so a caller can measure
  // first. "Ab" takes 8 bytes: 02 00 00 00 41 00 62 00.
  if (out) {
    out[0] = static_cast<uint8_t>(length_);
    out[1] = static_cast<uint8_t>(length_ >> 8);
    out[2] = static_cast<uint8_t>(length_ >> 16);
    out[3] = static_cast<uint8_t>(length_ >> 24);
    for (uint32_t i = 0; i < length_; ++i) {
      uint32_t unit = UnitValue(storage_[i]);
      out[4 + 2 * i] = static_cast<uint8_t>(unit);
      out[5 + 2 * i] = static_cast<uint8_t>(unit >> 8);
    }
  }
  return 4 + 2 * length_;
}

uint32_t String::Deserialize(const uint8_t* in, size_t available) {
  if (locked_ || !in || available < 4) return 0;
  uint32_t count = static_cast<uint32_t>(in[0]) | static_cast<uint32_t>(in[1]) << 8 |
                   static_cast<uint32_t>(in[2]) << 16 | static_cast<uint32_t>(in[3]) << 24;
  if (count == 0) {
    Clear();
    return 4;
  }
  // Checked before anything is changed, so a refused input leaves the old text. The 64-bit sum
  // can't wrap for a huge count; a count of 3 needs 10 bytes.
  if (count > kMaxLength || 4 + 2ull * count > available) return 0;
  if (static_cast<uint64_t>(count) + 1 > capacity_) {
    Release();
    storage_ = Allocate(count + 1ull);
    // By now the old text has been released, so this failure leaves the string empty.
    if (!storage_) return 0;
    capacity_ = count + 1;
  }
  for (uint32_t i = 0; i < count; ++i) {
    storage_[i] = static_cast<wchar_t>(in[4 + 2 * i] | in[5 + 2 * i] << 8);
  }
  storage_[count] = 0;
  length_ = count;
  // The bytes consumed, so a caller can go on with the next item; 0 can only mean failure, since
  // even an empty text takes 4.
  return 4 + 2 * count;
}

}  // namespace Library
