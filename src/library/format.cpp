/*
 * Expands printf-style patterns for wide and narrow output with one shared template. FormatV walks
 * the pattern, collects each directive's flags, width, precision and size, fetches the matching
 * argument and hands it to PutInteger, PutDouble or PutPadded. These write through a Sink, which
 * goes on counting once the buffer is full, so the result is the full length needed even when the
 * text was cut. Arguments are consumed strictly in pattern order, so a directive that fetched the
 * wrong type would upset those after it.
 */
#include "library/format.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <string>
#include <type_traits>

#include "library/string.h"

namespace Library {
namespace {

// Counts every character and stores those that fit, leaving room for the terminator.
template <typename C>
class Sink {
 public:
  Sink(C* out, size_t capacity) : out_(out), capacity_(capacity) {}
  void Put(C c) {
    // Written as count_ + 1 so that a capacity of 0 stores nothing instead of wrapping around.
    // With capacity 4, indexes 0 to 2 take characters and index 3 stays free for the terminator.
    if (count_ + 1 < capacity_) out_[count_] = c;
    ++count_;
  }
  void Repeat(C c, size_t n) {
    while (n--) Put(c);
  }
  size_t Finish() {
    // The terminator follows the text, or takes the last slot when the text was cut: 10 characters
    // into capacity 4 put it at index 3.
    if (capacity_ > 0) out_[count_ < capacity_ ? count_ : capacity_ - 1] = 0;
    return count_;
  }

 private:
  C* out_;
  size_t capacity_;
  // Characters put so far, stored or not; it may exceed capacity_.
  size_t count_ = 0;
};

// Which integer type to fetch from the argument list. A single l leaves kInt in place.
enum class Size { kChar, kShort, kInt, kLong64, kSizeT };

struct Directive {
  bool left = false;
  bool plus = false;
  bool space = false;
  bool alternate = false;
  bool zero = false;
  int width = 0;
  // -1 means no precision was given, which differs from 0: an integer 0 prints "0" with -1 and no
  // digits with 0.
  int precision = -1;
  Size size = Size::kInt;
  bool narrow_modifier = false;  // h (for texts and characters)
  bool wide_modifier = false;    // l or w (for texts and characters)
};

// Text arguments of the other width are converted through the ANSI code page.
std::wstring OtherWidth(const char* text) {
  String converted(text);
  return converted.Text();
}
std::string OtherWidth(const wchar_t* text) { return ToAnsi(text); }

template <typename C>
void PutPadded(Sink<C>& sink, const Directive& d, const C* text, size_t length) {
  size_t width = d.width > 0 ? static_cast<size_t>(d.width) : 0;
  size_t pad = width > length ? width - length : 0;
  if (!d.left) sink.Repeat(C(' '), pad);
  for (size_t i = 0; i < length; ++i) sink.Put(text[i]);
  if (d.left) sink.Repeat(C(' '), pad);
}

template <typename C>
void PutInteger(Sink<C>& sink, const Directive& d, uint64_t magnitude, bool negative, C conv) {
  // Filled from the lowest digit up and read backwards at the end. The longest case, 64 bits in
  // octal, takes 22 digits.
  char digits[32];
  size_t count = 0;
  unsigned base = (conv == 'x' || conv == 'X' || conv == 'p') ? 16 : (conv == 'o' ? 8 : 10);
  const char* alphabet = (conv == 'x') ? "0123456789abcdef" : "0123456789ABCDEF";
  for (uint64_t v = magnitude; v != 0; v /= base) digits[count++] = alphabet[v % base];
  if (magnitude == 0 && d.precision != 0) digits[count++] = '0';

  size_t zeros = 0;
  // Precision is the least number of digits: %.5d of 42 has count 2, so zeros is 3 and the text is
  // 00042.
  if (d.precision >= 0 && static_cast<size_t>(d.precision) > count) zeros = d.precision - count;
  // The # flag makes octal start with a 0, but only when neither the precision nor the digits
  // already supply one: 8 becomes 010, while 0 stays 0.
  if (conv == 'o' && d.alternate && zeros == 0 && (count == 0 || digits[count - 1] != '0')) {
    zeros = 1;
  }
  char prefix[3] = {0, 0, 0};
  size_t prefix_length = 0;
  bool is_signed = conv == 'd' || conv == 'i';
  if (is_signed) {
    if (negative)
      prefix[prefix_length++] = '-';
    else if (d.plus)
      prefix[prefix_length++] = '+';
    else if (d.space)
      prefix[prefix_length++] = ' ';
  }
  if ((conv == 'x' || conv == 'X') && d.alternate && magnitude != 0) {
    prefix[prefix_length++] = '0';
    prefix[prefix_length++] = static_cast<char>(conv);
  }
  size_t body = prefix_length + zeros + count;
  size_t width = d.width > 0 ? static_cast<size_t>(d.width) : 0;
  size_t pad = width > body ? width - body : 0;
  // A precision or left alignment overrides the 0 flag. Padding zeros go after the sign: %+06d of
  // 42 has a body of 3 and a pad of 3, giving +00042.
  bool zero_pad = d.zero && !d.left && d.precision < 0;
  if (!d.left && !zero_pad) sink.Repeat(C(' '), pad);
  for (size_t i = 0; i < prefix_length; ++i) sink.Put(C(prefix[i]));
  if (zero_pad) sink.Repeat(C('0'), pad);
  sink.Repeat(C('0'), zeros);
  while (count) sink.Put(C(digits[--count]));
  if (d.left) sink.Repeat(C(' '), pad);
}

template <typename C>
void PutDouble(Sink<C>& sink, const Directive& d, C conv, double value) {
  // Rebuilds the directive for snprintf. At most five flags plus the fixed parts and terminator
  // make 11 characters. Width and precision travel as * arguments, so their digits take no room
  // here.
  char pattern[32];
  size_t n = 0;
  pattern[n++] = '%';
  if (d.left) pattern[n++] = '-';
  if (d.plus) pattern[n++] = '+';
  if (d.space) pattern[n++] = ' ';
  if (d.alternate) pattern[n++] = '#';
  if (d.zero) pattern[n++] = '0';
  pattern[n++] = '*';
  pattern[n++] = '.';
  pattern[n++] = '*';
  pattern[n++] = static_cast<char>(conv);
  pattern[n] = 0;
  int precision = d.precision;
  // snprintf takes a negative precision as omitted, which for a and A means enough digits for the
  // exact value; the others get the usual 6.
  if (precision < 0) precision = (conv == 'a' || conv == 'A') ? -1 : 6;
  char small[128];
  int needed = std::snprintf(small, sizeof small, pattern, d.width, precision, value);
  if (needed < 0) return;
  std::string big;
  const char* text = small;
  // needed leaves out the terminator, so a result of exactly 128 characters was already cut and
  // takes the second pass.
  if (static_cast<size_t>(needed) >= sizeof small) {
    big.resize(static_cast<size_t>(needed) + 1);
    std::snprintf(&big[0], big.size(), pattern, d.width, precision, value);
    text = big.c_str();
  }
  for (int i = 0; i < needed; ++i) sink.Put(C(static_cast<unsigned char>(text[i])));
}

// Takes the list by pointer so that every va_arg advances the same list.
template <typename C>
size_t FormatV(C* out, size_t capacity, const C* pattern, va_list* args) {
  Sink<C> sink(out, capacity);
  if (!pattern) return sink.Finish();
  const bool wide_output = sizeof(C) != 1;
  const C* p = pattern;
  while (*p) {
    if (*p != '%') {
      sink.Put(*p++);
      continue;
    }
    const C* start = p++;
    if (*p == '%') {
      sink.Put(*p++);
      continue;
    }
    Directive d;
    for (;; ++p) {
      if (*p == '-')
        d.left = true;
      else if (*p == '+')
        d.plus = true;
      else if (*p == ' ')
        d.space = true;
      else if (*p == '#')
        d.alternate = true;
      else if (*p == '0')
        d.zero = true;
      else
        break;
    }
    if (*p == '*') {
      int w = va_arg(*args, int);
      if (w < 0) {
        d.left = true;
        // A negative * width means left alignment with its absolute value. INT32_MIN has no
        // positive counterpart in an int, so it becomes the largest width.
        w = w == INT32_MIN ? INT32_MAX : -w;
      }
      d.width = w;
      ++p;
    } else {
      while (*p >= '0' && *p <= '9') {
        // Once the value reaches 100000000 further digits are skipped but still consumed, so it
        // can't pass 999999999 and overflow an int.
        if (d.width < 100000000) d.width = d.width * 10 + (*p - '0');
        ++p;
      }
    }
    if (*p == '.') {
      ++p;
      if (*p == '*') {
        int precision = va_arg(*args, int);
        d.precision = precision < 0 ? -1 : precision;
        ++p;
      } else {
        // A dot without digits means precision 0, not a missing one.
        d.precision = 0;
        while (*p >= '0' && *p <= '9') {
          if (d.precision < 100000000) d.precision = d.precision * 10 + (*p - '0');
          ++p;
        }
      }
    }
    // Length modifiers. 'l' is 32 bits for integers on both builds (as on Windows).
    if (*p == 'h') {
      ++p;
      d.narrow_modifier = true;
      d.size = Size::kShort;
      if (*p == 'h') {
        ++p;
        d.size = Size::kChar;
      }
    } else if (*p == 'l') {
      ++p;
      d.wide_modifier = true;
      if (*p == 'l') {
        ++p;
        d.size = Size::kLong64;
      }
    } else if (*p == 'w') {
      ++p;
      d.wide_modifier = true;
    } else if (*p == 'I' && p[1] == '6' && p[2] == '4') {
      p += 3;
      d.size = Size::kLong64;
    } else if (*p == 'I' && p[1] == '3' && p[2] == '2') {
      // Leaves the size at kInt. Both numbered forms are tested before the plain I, which would
      // otherwise take their first letter and leave the digits as the conversion.
      p += 3;
    } else if (*p == 'I' || *p == 'z' || *p == 't') {
      ++p;
      d.size = Size::kSizeT;
    } else if (*p == 'j') {
      ++p;
      d.size = Size::kLong64;
    } else if (*p == 'L') {
      ++p;
    }

    C conv = *p;
    if (conv == 0) {
      // A pattern that ends inside a directive: copy it as it stands.
      for (const C* q = start; q < p; ++q) sink.Put(*q);
      break;
    }
    ++p;
    switch (conv) {
      case 'd':
      case 'i': {
        int64_t v;
        switch (d.size) {
          case Size::kChar:
            // Small types arrive promoted to int, so they are fetched as int and then cut: %hhd of
            // 300 prints 44.
            v = static_cast<signed char>(va_arg(*args, int));
            break;
          case Size::kShort:
            v = static_cast<int16_t>(va_arg(*args, int));
            break;
          case Size::kInt:
            v = va_arg(*args, int32_t);
            break;
          case Size::kLong64:
            v = va_arg(*args, int64_t);
            break;
          default:
            v = static_cast<int64_t>(va_arg(*args, ptrdiff_t));
            break;
        }
        // Negated as unsigned, because the lowest int64_t has no positive counterpart and negating
        // it as signed would overflow.
        uint64_t magnitude = v < 0 ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
        PutInteger(sink, d, magnitude, v < 0, conv);
        break;
      }
      case 'u':
      case 'x':
      case 'X':
      case 'o': {
        uint64_t v;
        switch (d.size) {
          case Size::kChar:
            v = static_cast<unsigned char>(va_arg(*args, unsigned));
            break;
          case Size::kShort:
            v = static_cast<uint16_t>(va_arg(*args, unsigned));
            break;
          case Size::kInt:
            v = va_arg(*args, uint32_t);
            break;
          case Size::kLong64:
            v = va_arg(*args, uint64_t);
            break;
          default:
            v = va_arg(*args, size_t);
            break;
        }
        PutInteger(sink, d, v, false, conv);
        break;
      }
      case 'p': {
        // Sixteen upper-case hex digits, as the Windows runtime prints a pointer.
        uintptr_t v = reinterpret_cast<uintptr_t>(va_arg(*args, void*));
        Directive pd = d;
        pd.precision = 2 * static_cast<int>(sizeof(void*));
        pd.alternate = false;
        PutInteger(sink, pd, v, false, C('X'));
        break;
      }
      case 'c':
      case 'C': {
        int v = va_arg(*args, int);
        // Which width the argument has: the output's own for %c, the other for %C, unless a
        // modifier says otherwise.
        bool arg_wide = (conv == 'c') == wide_output;
        if (d.narrow_modifier) arg_wide = false;
        if (d.wide_modifier) arg_wide = true;
        C unit;
        if (arg_wide == wide_output) {
          unit = static_cast<C>(wide_output ? (v & 0xFFFF) : (v & 0xFF));
        } else if (wide_output) {
          char narrow[2] = {static_cast<char>(v), 0};
          wchar_t wide[2] = {0, 0};
          AnsiToWide(wide, narrow, 2);
          unit = static_cast<C>(wide[0]);
        } else {
          wchar_t wide[2] = {static_cast<wchar_t>(v & 0xFFFF), 0};
          char narrow[4] = {0, 0, 0, 0};
          WideToAnsi(narrow, wide, sizeof narrow);
          unit = static_cast<C>(narrow[0]);
        }
        // The length is passed as 1 rather than measured, so a zero character is still put and
        // counted.
        PutPadded(sink, d, &unit, 1);
        break;
      }
      case 's':
      case 'S': {
        // Plain s means the output's own width and S the other one. For narrow output S gives
        // false == false, so the argument is wide.
        bool arg_wide = (conv == 's') == wide_output;
        if (d.narrow_modifier) arg_wide = false;
        if (d.wide_modifier) arg_wide = true;
        // Declared outside the branch because text may point into it until the padding call.
        std::basic_string<C> converted;
        const C* text;
        static const C kNull[] = {'(', 'n', 'u', 'l', 'l', ')', 0};
        if (arg_wide == wide_output) {
          text = va_arg(*args, const C*);
        } else {
          using Other = std::conditional_t<sizeof(C) == 1, wchar_t, char>;
          const Other* other = va_arg(*args, const Other*);
          if (other) converted = OtherWidth(other);
          text = other ? converted.c_str() : nullptr;
        }
        if (!text) text = kNull;
        size_t length = 0;
        // Runs after any conversion, so precision counts output characters: %.3s of abcdef puts
        // abc. The null text is cut the same way.
        while (text[length] && (d.precision < 0 || length < static_cast<size_t>(d.precision))) {
          ++length;
        }
        PutPadded(sink, d, text, length);
        break;
      }
      case 'e':
      case 'E':
      case 'f':
      case 'F':
      case 'g':
      case 'G':
      case 'a':
      case 'A':
        PutDouble(sink, d, conv, va_arg(*args, double));
        break;
      default:
        // Unknown conversion (%n among them): copied as it stands, consuming no argument.
        for (const C* q = start; q < p; ++q) sink.Put(*q);
        break;
    }
  }
  return sink.Finish();
}

}  // namespace

size_t FormatWideV(wchar_t* out, size_t units, const wchar_t* pattern, va_list args) {
  va_list copy;
  // FormatV consumes the list it is given; working on a copy leaves the caller's args usable for
  // another pass, such as measuring first and writing second.
  va_copy(copy, args);
  size_t result = FormatV(out, units, pattern, &copy);
  va_end(copy);
  return result;
}

size_t FormatNarrowV(char* out, size_t bytes, const char* pattern, va_list args) {
  va_list copy;
  va_copy(copy, args);
  size_t result = FormatV(out, bytes, pattern, &copy);
  va_end(copy);
  return result;
}

}  // namespace Library
