// Server address texts to IPv4 addresses, for the locator host list and the
// server names of locator replies.
#pragma once

#include <cstdint>

// Reads `text` as a dotted number of at most four components and gives the
// address in host order (first octet in the most significant byte):
//   - leading blanks and tabs are skipped;
//   - a component runs up to the next '.', blank, tab or line feed (which is
//     skipped) or the end of the text; its value is the decimal number at its
//     start as atol reads it (0 when it does not start with a digit; no range
//     check); the address is built as value * 256 + component;
//   - every missing component of the four multiplies the address by 256
//     ("10.1" is 10.1.0.0).
// Gives 0 for an empty or null text, and when the text has no non-zero number.
uint32_t ParseDottedAddress(const char* text);

// ParseDottedAddress, and when that gives 0, a name lookup of the whole text
// (gethostbyname: first address, in host order). Gives 0 when the text cannot be
// resolved or the lookup answers 255.255.255.255. On Windows networking must have
// been started (Net::Startup). Blocks for the lookup: the lookups of a locator
// reply are of names the operator configured.
uint32_t ResolveHostAddress(const char* text);
