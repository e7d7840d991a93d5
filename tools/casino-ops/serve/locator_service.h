// The locator service: answers the installer's locator requests with the
// configured casino's package servers ('C') or content-network address ('U').
//
// One request per connection; the service answers and closes. Request:
//   0 total length L (5..255)  1 type 'C'/'U'  2 1  3 0  4 name length n (5+n <= L)
//   5 n name bytes (Windows-1252), matched to the configs' names ignoring ASCII case
// Replies (integers little-endian):
//   'C': L 'C' port-of-named(4) first-address(4, host order, 0 = none)
//        first-port(4) k(1) then k names as length byte + bytes
//   'U': L 'U' 0 m text(m)
//   'E': 3 'E' code: 1 unknown casino; 2 unknown request type; or the casino's
//        configured error_servers / error_cdn code
// A request that is malformed, or not complete within 10 seconds, is dropped
// without an answer. A connection over the listener's caps (ConnectionLimits) is
// closed at once without an answer.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "service.h"

namespace casino_ops {

// The reply to a complete request, and a short description for the request log.
std::vector<uint8_t> BuildLocatorReply(const std::vector<CasinoConfig>& casinos,
                                       const uint8_t* request, size_t size,
                                       std::string* description);

// Connections of one locator listener: a request is answered within moments,
// so few are open at once; players behind one address (NAT) ask one at a time each.
constexpr ConnectionLimits kLocatorConnectionLimits = {256, 32};

// One listener per distinct locator port; each answers for all casinos on it
// and takes at most `limits` connections at once.
std::vector<std::unique_ptr<Service>> MakeLocatorServices(
    ServeContext& context, const ConnectionLimits& limits = kLocatorConnectionLimits);

}  // namespace casino_ops
