// The printf-style formatter behind String::Format and String::FormatAnsi.
//
// Our own implementation, so that both builds expand a pattern the same way (the C
// runtimes disagree on %s in wide patterns and on the size of long). The pattern language
// is described at String::Format.
#ifndef LIBRARY_FORMAT_H_
#define LIBRARY_FORMAT_H_

#include <cstdarg>
#include <cstddef>

namespace Library {

// Expands pattern into out (capacity `units`, terminator included; out may be null when
// units is 0). Writes at most units - 1 characters and always terminates when units > 0.
// Returns the characters the whole expansion needs, terminator excluded.
size_t FormatWideV(wchar_t* out, size_t units, const wchar_t* pattern, va_list args);
size_t FormatNarrowV(char* out, size_t bytes, const char* pattern, va_list args);

}  // namespace Library

#endif  // LIBRARY_FORMAT_H_
