// Server address texts to IPv4 addresses, for the locator host list and the
// server names of locator replies.
#pragma once

#include <cstdint>

// Reads `text` as a complete dotted address and gives it in host order (first
// octet in the most significant byte) through `address`:
//   - leading blanks and tabs, and trailing blanks, tabs, carriage returns and
//     line feeds are allowed;
//   - between them exactly four parts separated by single '.', each of one to
//     three decimal digits with a value of 0 to 255.
// Anything else ("10.1", "1.2.3.256", "24casino.example") is not an address and
// gives false. A null `address` only asks the question.
bool ParseDottedAddress(const char* text, uint32_t* address);

// A complete dotted address as ParseDottedAddress reads it; any other text is a
// host name and goes to the name lookup (gethostbyname of the text without its
// surrounding blanks: first address, in host order). Gives 0 for an empty text,
// when the name cannot be resolved and when the lookup answers 255.255.255.255.
// On Windows networking must have been started (Net::Startup). Blocks for the
// lookup: the lookups of a locator reply are of names the operator configured.
uint32_t ResolveHostAddress(const char* text);
