/*
 * Turns a server address text into a host-order IPv4 number. ResolveHostAddress tries the text as
 * a dotted address first and asks the name lookup only when ParseDottedAddress refuses it, so a
 * numeric address never blocks.
 */
#include "net/resolve_host_address.h"

#include <cstring>
#include <string>

#ifdef _WIN32
#include <winsock2.h>
#else
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#endif

namespace {

constexpr int kAddressParts = 4;
constexpr int kMaxPartDigits = 3;
constexpr uint32_t kMaxPartValue = 255;

bool IsLeadingBlank(char c) { return c == ' ' || c == '\t'; }
bool IsTrailingBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

bool ParseDottedAddress(const char* text, uint32_t* address) {
  if (text == nullptr) return false;
  const char* p = text;
  while (IsLeadingBlank(*p)) ++p;
  uint32_t value = 0;
  for (int part = 0; part < kAddressParts; ++part) {
    if (part > 0) {
      if (*p != '.') return false;
      ++p;
    }
    uint32_t number = 0;
    int digits = 0;
    while (IsDigit(*p)) {
      // The digit limit is tested before the digit is added, so `number` stays at 999 or below and
      // cannot overflow.
      if (++digits > kMaxPartDigits) return false;
      number = number * 10u + static_cast<uint32_t>(*p - '0');
      ++p;
    }
    if (digits == 0 || number > kMaxPartValue) return false;
    value = value * 256u + number;
  }
  while (IsTrailingBlank(*p)) ++p;
  if (*p != '\0') return false;
  if (address != nullptr) *address = value;
  return true;
}

uint32_t ResolveHostAddress(const char* text) {
  if (text == nullptr || *text == '\0') return 0;
  uint32_t numeric = 0;
  if (ParseDottedAddress(text, &numeric)) return numeric;
  const char* begin = text;
  while (IsLeadingBlank(*begin)) ++begin;
  const char* end = begin + std::strlen(begin);
  while (end > begin && IsTrailingBlank(end[-1])) --end;
  if (end == begin) return 0;
  const std::string name(begin, end);
  const hostent* host = gethostbyname(name.c_str());
  if (host == nullptr || host->h_addrtype != AF_INET || host->h_addr_list == nullptr ||
      host->h_addr_list[0] == nullptr) {
    return 0;
  }
  in_addr resolved;
  // The lookup hands out plain char pointers, so the bytes are copied rather than read through a
  // cast.
  std::memcpy(&resolved, host->h_addr_list[0], sizeof(resolved));
  const uint32_t result = ntohl(resolved.s_addr);
  return result == 0xFFFFFFFFu ? 0 : result;
}
