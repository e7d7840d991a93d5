// Which HTTP stack carries a CDN job's file transfers. Portable: it is given
// the user's Internet settings as read by the caller.
//
// The plain-HTTP transport (Winsock and HttpResponseReader) is chosen only
// when nothing in the user's settings could apply to the CDN's address:
//   - the base URL is http:// (HTTPS always goes through WinHTTP, where every
//     certificate problem is refused; there is never a fall-back to plain HTTP);
//   - no automatic configuration left open: auto-detect (WPAD) or a script URL
//     keeps WinHTTP. The platform's client first has WinHTTP work out such a
//     configuration for the base URL (WinHttpGetProxyForUrl, once a job, as
//     WinHTTP's own requests use it) and passes its answer as the proxy, with
//     neither flag set: no proxy in the answer means WinHTTP itself would
//     connect directly, and so may the sockets;
//   - no proxy for http (an entry without scheme, "http=" or "socks="), or one
//     whose bypass list names the base URL's host ("<local>" for a host without
//     a dot, '*' as a wildcard, case ignored).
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
