#include "net/resolve_host_address.h"

#include <cstring>

#ifdef _WIN32
#include <winsock2.h>
#else
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#endif

namespace {

bool EndsComponent(char c) { return c == '.' || c == ' ' || c == '\t' || c == '\n'; }

// atol without overflow: the value wraps like the 32-bit address it feeds.
uint32_t LeadingNumber(const char* p) {
  uint32_t value = 0;
  while (*p >= '0' && *p <= '9') {
    value = value * 10u + static_cast<uint32_t>(*p - '0');
    ++p;
  }
  return value;
}

}  // namespace

uint32_t ParseDottedAddress(const char* text) {
  if (text == nullptr || *text == '\0') return 0;
  const char* p = text;
  while (*p == ' ' || *p == '\t') ++p;
  uint32_t value = 0;
  int components = 0;
  while (components < 4 && *p != '\0') {
    value = value * 256u + LeadingNumber(p);
    ++components;
    while (*p != '\0' && !EndsComponent(*p)) ++p;
    if (*p != '\0') ++p;
  }
  for (; components < 4; ++components) value *= 256u;
  return value;
}

uint32_t ResolveHostAddress(const char* text) {
  if (text == nullptr || *text == '\0') return 0;
  const uint32_t numeric = ParseDottedAddress(text);
  if (numeric != 0) return numeric;
  const hostent* host = gethostbyname(text);
  if (host == nullptr || host->h_addrtype != AF_INET || host->h_addr_list == nullptr ||
      host->h_addr_list[0] == nullptr) {
    return 0;
  }
  in_addr address;
  const char* first = host->h_addr_list[0];
  std::memcpy(&address, first, sizeof(address));
  const uint32_t result = ntohl(address.s_addr);
  return result == 0xFFFFFFFFu ? 0 : result;
}
