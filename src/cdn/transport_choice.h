// Which HTTP stack carries a CDN job's file transfers. Portable: it is given
// the user's Internet settings as read by the caller.
//
// The plain-HTTP transport (Winsock and HttpResponseReader) is chosen only
// when nothing in the user's settings could apply to the CDN's address:
//   - the base URL is http:// (HTTPS always goes through WinHTTP, where every
//     certificate problem is refused; there is never a fall-back to plain HTTP);
//   - no automatic configuration: neither auto-detect (WPAD) nor a script URL,
//     whose answer only WinHTTP can work out;
//   - no fixed proxy for http (an entry without scheme, "http=" or "socks="),
//     or one whose bypass list names the base URL's host ("<local>" for a host
//     without a dot, '*' as a wildcard, case ignored).
// Anything else keeps WinHTTP, which applies the settings itself.
#pragma once

#include <string>

namespace CdnHttp {

// The user's Internet settings (WinHttpGetIEProxyConfigForCurrentUser).
struct ProxySettings {
  bool auto_detect = false;
  std::wstring script;  // the automatic configuration script's URL
  std::wstring proxy;   // "host:port" or "http=host:port;https=host:port"
  std::wstring bypass;  // "<local>;*.example.com"
};

enum class Transport {
  kWinHttp,       // the platform's HTTP client
  kPlainSockets,  // HTTP/1.1 over Winsock
};

Transport ChooseTransport(const std::wstring& base_url, const ProxySettings& settings);

}  // namespace CdnHttp
