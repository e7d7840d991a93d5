// Protected CRC texts: how the CDN publishes every CRC value (in the package list,
// in package manifests and in package_list.ini.crc).
//
// Protected text of a 32-bit value V:
//   1. T = V in base 36, digits 0-9 then lower-case a-z, no leading zeros ("0" for
//      zero); at most 7 characters.
//   2. B = T as UTF-16 little-endian bytes, 2 per character, no terminator.
//   3. C = B enciphered with BlowfishEncryption (CFB-64 from the fixed IV).
//   4. C read as 16-bit little-endian units, each written as 4 lower-case hex
//      digits: 4 hex digits per base-36 digit, at most 28 characters.
// Decoding reverses the four steps; see DecodeProtectedText for what it makes of
// text that is not of that form. All functions are free of shared state.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "cdn/encryption.h"
#include "library/string.h"

// Groups of four hex digits become units; a trailing group of 1 to 3 characters
// is ignored; a character that is not a hex digit counts as 0 (either letter case
// is a digit). The units are laid out low byte first, deciphered, and read back
// as UTF-16 units. The empty text gives the empty text.
Library::String DecodeProtectedText(const Library::String& text);

// DecodeProtectedText, then the result read as an unsigned base-36 number: leading
// white space skipped, an optional sign ('-' negates modulo 2^32, as the C
// runtime's unsigned conversion does), letters in either case, parsing stops at
// the first unit that is not a base-36 digit; no digit gives 0 and a value beyond
// 32 bits gives 4294967295.
uint32_t DecodeProtectedNumber(const Library::String& text);

// The same two decoders with the cipher given (tests of other key pairs).
Library::String DecodeProtectedText(const Library::String& text, const Encryption& cipher);
uint32_t DecodeProtectedNumber(const Library::String& text, const Encryption& cipher);

// Steps 1 to 4 above: the protected text of value, in ASCII. Used by the
// publisher (casino-ops) and by tests; the installer only decodes.
std::string EncodeProtectedNumber(uint32_t value);
std::string EncodeProtectedNumber(uint32_t value, const Encryption& cipher);

// The units of text read as an unsigned base-36 number (the parse of
// DecodeProtectedNumber, without deciphering).
uint32_t ParseBase36(const wchar_t* text, size_t length);
