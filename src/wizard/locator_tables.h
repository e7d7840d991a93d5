// The locator tables of the string table: up to four hosts (string 1, split at
// commas, semicolons and blanks) and their ports (string 2, split at periods,
// commas, semicolons and blanks). Platform-free.
#pragma once

#include <cstdint>

#include "library/string.h"

// Turns a host text (ANSI, at most 255 bytes) into a host-order IPv4 address, 0
// when it cannot be resolved.
using HostResolver = uint32_t (*)(const char* host);

// Fills `addresses` with the hosts that resolve, in order, without gaps (a host
// that does not resolve uses no slot), and `ports` with one decimal number per
// piece in order. Pieces beyond the fourth are ignored; unused slots stay as they
// were (the driver starts them at 0).
void ParseLocatorTables(const Library::String& hosts, const Library::String& ports,
                        HostResolver resolve, uint32_t addresses[4], int ports_out[4]);
