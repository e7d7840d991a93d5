/*
 * Fills the address and port tables from two separated texts with one splitter, whose visitor ends
 * the walk by returning false.
 */
#include "wizard/locator_tables.h"

#include <cstdlib>
#include <cwchar>

namespace {

template <typename Visit>
void ForEachPiece(const Library::String& text, const wchar_t* separators, Visit visit) {
  const wchar_t* p = text.Text();
  // wcschr also finds the terminator of the separator string, so both inner loops test for the end
  // of the text first; without that the skip would run past it.
  while (*p != 0) {
    while (*p != 0 && std::wcschr(separators, *p) != nullptr) ++p;
    const wchar_t* start = p;
    while (*p != 0 && std::wcschr(separators, *p) == nullptr) ++p;
    if (p > start) {
      Library::String piece;
      piece.Assign(start, static_cast<uint32_t>(p - start));
      if (!visit(piece)) return;
    }
  }
}

}  // namespace

void ParseLocatorTables(const Library::String& hosts, const Library::String& ports,
                        HostResolver resolve, uint32_t addresses[4], int ports_out[4]) {
  int slot = 0;
  ForEachPiece(hosts, L",; ", [&](const Library::String& piece) {
    if (slot >= 4) return false;
    // Host names are ASCII in practice; anything else cannot be a DNS name here.
    char narrow[257] = {};
    uint32_t i = 0;
    for (; i < 256 && i < static_cast<uint32_t>(piece.Length()); ++i) {
      const wchar_t unit = piece.Text()[i];
      narrow[i] = unit < 0x80 ? static_cast<char>(unit) : '?';
    }
    // i is at most 256 here, the last index of narrow.
    narrow[i] = 0;
    const uint32_t address = resolve(narrow);
    // With the second of three hosts unresolved, the third lands in slot 1.
    if (address != 0) addresses[slot++] = address;
    return true;
  });
  int port_slot = 0;
  ForEachPiece(ports, L".,; ", [&](const Library::String& piece) {
    if (port_slot >= 4) return false;
    // A piece that is no number gives 0 and still takes a slot: "80,x,443" fills 80, 0, 443.
    ports_out[port_slot++] = static_cast<int>(std::wcstol(piece.Text(), nullptr, 10));
    return true;
  });
}
