/*
 * Checks the choice between WinHTTP and plain sockets with a table in which each row pairs a base
 * address and proxy settings with the expected transport. One loop copies a row into a
 * ProxySettings and passes it with the address to ChooseTransport, so a new rule needs only a new
 * row. Plain sockets are expected only for an http address with a host, and only when no setting
 * could route it through a proxy.
 */
#include "cdn/transport_choice.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using CdnHttp::ChooseTransport;
using CdnHttp::ProxySettings;
using CdnHttp::Transport;

constexpr Transport kWinHttp = Transport::kWinHttp;
constexpr Transport kPlain = Transport::kPlainSockets;

struct Case {
  const char* name;
  const wchar_t* base_url;
  bool auto_detect;
  const wchar_t* script;
  // Holds either one proxy for every scheme, as in "proxy:3128", or scheme=proxy pairs split by
  // semicolons. "https=p:1" alone leaves http on plain sockets, while "socks=p:1080" keeps it on
  // WinHTTP.
  const wchar_t* proxy;
  const wchar_t* bypass;
  Transport expected;
};

// clang-format off
const Case kCases[] = {
    {"plain HTTP, no settings",             L"http://cdn.example.com/casino", false, L"", L"", L"", kPlain},
    {"scheme in capitals",                  L"HTTP://127.0.0.1:8080/c", false, L"", L"", L"", kPlain},
    {"HTTPS stays on WinHTTP",              L"https://cdn.example.com/casino", false, L"", L"", L"", kWinHttp},
    {"another scheme",                      L"ftp://cdn.example.com/", false, L"", L"", L"", kWinHttp},
    {"no host",                             L"http:///casino", false, L"", L"", L"", kWinHttp},
    {"auto-detect",                         L"http://cdn.example.com/", true, L"", L"", L"", kWinHttp},
    {"a script",                            L"http://cdn.example.com/", false, L"http://wpad/proxy.pac", L"", L"", kWinHttp},
    {"a proxy for every scheme",            L"http://cdn.example.com/", false, L"", L"proxy:3128", L"", kWinHttp},
    {"a proxy for http",                    L"http://cdn.example.com/", false, L"", L"https=p:1;http=p:2", L"", kWinHttp},
    {"a socks proxy",                       L"http://cdn.example.com/", false, L"", L"socks=p:1080", L"", kWinHttp},
    {"a proxy for https only",              L"http://cdn.example.com/", false, L"", L"https=p:1", L"", kPlain},
    {"bypassed by name",                    L"http://CDN.example.com:81/x", false, L"", L"p:1", L"intranet;cdn.example.com", kPlain},
    {"bypassed by wildcard",                L"http://cdn.example.com/", false, L"", L"p:1", L"*.example.com", kPlain},
    {"bypassed with the scheme named",      L"http://cdn.example.com/", false, L"", L"p:1", L"http://cdn.example.com", kPlain},
    {"a wildcard that does not match",      L"http://cdn.example.org/", false, L"", L"p:1", L"*.example.com", kWinHttp},
    {"<local> for a host without dots",     L"http://cdnhost/c", false, L"", L"p:1", L"<local>", kPlain},
    {"<local> does not cover a dotted host",L"http://127.0.0.1/c", false, L"", L"p:1", L"<local>", kWinHttp},
    {"user in the address",                 L"http://u:pw@cdn.example.com/", false, L"", L"p:1", L"cdn.example.com", kPlain},
};
// clang-format on

// Tests that only plain HTTP that no proxy setting can touch leaves WinHTTP.
TEST(TransportChoiceTest, ChoosesBySchemeAndSettings) {
  for (const Case& c : kCases) {
    // EXPECT_EQ lets the loop go on after a mismatch, so the row's name is what tells failures
    // apart.
    SCOPED_TRACE(c.name);
    // Built anew for each row so that no setting carries over from the row before.
    ProxySettings settings;
    settings.auto_detect = c.auto_detect;
    settings.script = c.script;
    settings.proxy = c.proxy;
    settings.bypass = c.bypass;
    EXPECT_EQ(c.expected, ChooseTransport(c.base_url, settings));
  }
}

}  // namespace
