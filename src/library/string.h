// Library::String: the one text type of the installer.
//
// Storage: UTF-16 code units held in wchar_t, on both builds.
//   - On Windows wchar_t is 16 bits, so Text() goes straight to every wide Win32 call.
//   - On the native (Linux) build wchar_t is 32 bits; each wchar_t still holds exactly one
//     UTF-16 code unit (0..0xFFFF) and surrogate pairs stay two units. Nothing in memory is
//     "UTF-32". Write literals as L"..." on both builds and keep them to the Basic
//     Multilingual Plane (a literal outside it would be one unit above 0xFFFF natively).
//   - Never write Text()'s memory to a file or the wire as bytes: ByteLength() is 2 units
//     per character but the native wchar_t is 4 bytes. Use Serialize(), Stream's wide text
//     calls, or the conversion functions below; they produce identical bytes on both builds.
//
// A String is normal or locked (LockBuffer lends the storage to a writer, UnlockBuffer takes
// it back). While locked: Text() is null, Length() -1, ByteLength() 0, IsEmpty() false,
// Format/FormatAnsi -1, Concat an empty string, and every changing call does nothing (the
// pointer forms of Assign included).
//
//   normal --LockBuffer(n)--> locked --UnlockBuffer()--> normal (length = units before 0)
//
// No call throws. When storage can't be obtained Assign/Deserialize/LockBuffer leave the
// string empty without storage; Replace/Format/FormatAnsi leave it unchanged.
// A String is not thread-safe; one thread at a time.
#ifndef LIBRARY_STRING_H_
#define LIBRARY_STRING_H_

#include <cstddef>
#include <cstdint>
#include <string>

namespace Library {

class String {
 public:
  // Largest text a String holds (units, terminator excluded); larger requests fail as an
  // allocation failure would.
  static constexpr uint32_t kMaxLength = 0x3FFFFFFE;
  // Format tries 1,024 units, then doubles up to this many (terminator included).
  static constexpr uint32_t kFormatLimit = 2097152;

  String();                           // empty, without storage
  String(const String& other);        // copy; a copy of an empty string gets storage
  String(String&& other) noexcept;    // takes the storage; other becomes empty without storage
  String(const wchar_t* text);        // NOLINT: implicit from L"..." on purpose; null = empty
  explicit String(const char* text);  // from the ANSI code page; null = empty
  explicit String(wchar_t unit);      // a one-unit string
  virtual ~String();

  String& operator=(const String& other);  // Assign(other)
  String& operator=(String&& other) noexcept;
  String& operator=(const wchar_t* text);  // Assign(text)

  // Terminated text; a shared empty text when there is no storage; null while locked.
  const wchar_t* Text() const;
  // Units, terminator excluded; -1 while locked.
  int32_t Length() const;
  // 2 x Length() (UTF-16 bytes); 0 while locked.
  int32_t ByteLength() const;
  // Length() == 0; false while locked.
  bool IsEmpty() const;
  // Units allocated, terminator slot included (0 without storage).
  uint32_t Capacity() const { return capacity_; }
  bool IsLocked() const { return locked_; }

  // Length 0; the storage stays.
  void Clear();
  // The first `count` units of text: copying stops at a 0 unit and the rest up to count is
  // filled with 0; the length is count. Null clears. text may point into this string.
  void Assign(const wchar_t* text, uint32_t count);
  void Assign(const wchar_t* text);  // null clears
  void Assign(const String& other);  // self-assignment does nothing
  void Assign(const char* text);     // from the ANSI code page; null clears
  // Appends other's text; nothing when other is empty.
  void Append(const String& other);
  String& operator+=(const String& other);
  // New string: this text followed by other's; empty when this string is locked.
  String Concat(const String& other) const;
  String operator+(const String& other) const { return Concat(other); }
  // Below the length: the unit at index becomes ch (0 cuts the text there). Else nothing.
  void SetAt(uint32_t index, wchar_t ch);
  // Every non-overlapping occurrence of what (left to right) becomes with.
  void Replace(const String& what, const String& with);
  // ASCII A-Z to a-z only.
  void ToLower();
  // White space: tab, LF, VT, FF, CR and space (the same units on both builds).
  void TrimLeft();
  void TrimRight();
  void Trim();  // left, then right

  // printf-style expansion with our own formatter (identical on both builds):
  //   %d %i %u %x %X %o %c %s %S %p %% with flags "-+ 0#", width, precision, '*',
  //   length modifiers h hh l ll I64 z; %e %f %g %a for doubles.
  //   In Format's wide pattern: %s and %ls take const wchar_t*, %S and %hs const char*.
  //   In FormatAnsi's narrow pattern: %s and %hs take const char*, %S and %ls const wchar_t*.
  //   %c takes an int unit, %C the other width's unit.
  //   'l' means 32 bits on both builds (as on Windows); use ll or I64 for 64 bits.
  //   A null text argument expands to "(null)". %n is not supported (left in the output).
  // Returns the units produced, or -1 (locked, result over kFormatLimit - 1 units, or no
  // memory) with the string unchanged.
  int32_t Format(const wchar_t* pattern, ...);
  // Narrow expansion, then assigned as ANSI text. Returns the units of the result, or -1.
  int32_t FormatAnsi(const char* pattern, ...);

  // Lends storage of at least `units` units to a writer (normal -> locked) and returns it;
  // the writer stores at most `units` units including a terminator. Null when already
  // locked (nothing changes) or when storage can't be obtained (the string is then empty
  // without storage and stays normal). units 0 is treated as 1.
  wchar_t* LockBuffer(uint32_t units);
  // Locked -> normal: the length becomes the units before the first 0 (at most the
  // capacity - 1; the last slot is forced to 0). Nothing on a normal string.
  void UnlockBuffer();

  // Index of the first occurrence of what at or after start, or -1 (also when this string
  // or what is empty, or locked).
  int32_t Find(const String& what, uint32_t start = 0) const;
  // count units from start (cut to what is left); empty when start is at or past the end.
  String Mid(uint32_t start, uint32_t count = 0xFFFFFFFFu) const;

  // Ordinal unit-by-unit comparison: negative, zero, positive. A null text equals a string
  // without storage and is below every other string (the result is then 1).
  int32_t Compare(const String& other) const;
  int32_t Compare(const wchar_t* text) const;
  // As Compare with ASCII A-Z folded to a-z.
  int32_t CompareNoCase(const String& other) const;
  int32_t CompareNoCase(const wchar_t* text) const;
  bool Equals(const String& other) const { return Compare(other) == 0; }
  bool Equals(const wchar_t* text) const { return Compare(text) == 0; }
  bool operator==(const String& other) const { return Equals(other); }
  bool operator==(const wchar_t* text) const { return Equals(text); }
  bool operator!=(const String& other) const { return !Equals(other); }
  bool operator!=(const wchar_t* text) const { return !Equals(text); }

  // Wire form (delta messages):
  //   offset 0: uint32 little-endian unit count n
  //   offset 4: n units, 2 bytes each, low byte first; no terminator
  // Serialize writes it to out (when non-null) and returns 4 + 2n; 0 while locked.
  uint32_t Serialize(uint8_t* out) const;
  // Reads that form from the `available` bytes at in. Returns the bytes consumed
  // (4 + 2n), or 0 when locked, when in is null, when the bytes end before the form does,
  // or when storage can't be obtained (the string is then empty without storage).
  // A count of 0 clears the string and returns 4.
  uint32_t Deserialize(const uint8_t* in, size_t available);

 private:
  // Makes room for n units and a terminator by the Assign growth rule (the text is lost
  // when storage is replaced). False (empty, no storage) when storage can't be obtained.
  bool ReserveForAssign(uint32_t n);
  void AssignUnits(const wchar_t* text, uint32_t count);
  void AppendUnits(const wchar_t* units, uint32_t count);
  void Release();

  wchar_t* storage_ = nullptr;
  uint32_t capacity_ = 0;
  uint32_t length_ = 0;
  bool locked_ = false;
};

// L"text" + string.
inline String operator+(const wchar_t* text, const String& s) { return String(text).Concat(s); }

// Conversions into a caller's buffer. Each converts the whole text and always terminates
// the result; a result that does not fit is cut (never in the middle of a UTF-8 sequence)
// and terminated. Each returns the units/bytes written, terminator excluded.
//
// ANSI code page: the system code page on Windows (CP_ACP, no flags: unmappable units
// become the default character); Windows-1252 on the native build, with '?' for units
// 1252 can't show, so both builds give the same bytes when Windows runs 1252.
// UTF-8: our own codec on both builds; a lone surrogate becomes U+FFFD.
uint32_t WideToAnsi(char* out, const wchar_t* text, uint32_t out_bytes);
uint32_t WideToUtf8(char* out, const wchar_t* text, uint32_t out_bytes);
// UTF-8 to UTF-16 units; an invalid sequence becomes U+FFFD, code points above 0xFFFF a
// surrogate pair.
uint32_t Utf8ToWide(wchar_t* out, const char* text, uint32_t out_units);
// ANSI code page to UTF-16 units (what String(const char*) uses).
uint32_t AnsiToWide(wchar_t* out, const char* text, uint32_t out_units);

// Whole-text conversions without a fixed buffer (null text gives the empty result).
std::string ToAnsi(const wchar_t* text);
std::string ToUtf8(const wchar_t* text);
String FromUtf8(const char* text);
String FromAnsi(const char* text);

}  // namespace Library

#endif  // LIBRARY_STRING_H_
