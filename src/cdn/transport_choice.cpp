#include "cdn/transport_choice.h"

#include <vector>

namespace CdnHttp {

namespace {

wchar_t Lower(wchar_t c) {
  return c >= L'A' && c <= L'Z' ? static_cast<wchar_t>(c - L'A' + L'a') : c;
}

std::wstring Lowered(const std::wstring& text) {
  std::wstring result = text;
  for (wchar_t& c : result) c = Lower(c);
  return result;
}

// The entries of a list separated by ';', ',' or blanks.
std::vector<std::wstring> Entries(const std::wstring& list) {
  std::vector<std::wstring> entries;
  std::wstring entry;
  for (wchar_t c : list) {
    if (c == L';' || c == L',' || c == L' ' || c == L'\t' || c == L'\r' || c == L'\n') {
      if (!entry.empty()) entries.push_back(entry);
      entry.clear();
    } else {
      entry.push_back(Lower(c));
    }
  }
  if (!entry.empty()) entries.push_back(entry);
  return entries;
}

// '*' matches any run of characters.
bool Matches(const wchar_t* pattern, const wchar_t* text) {
  if (*pattern == L'\0') return *text == L'\0';
  if (*pattern == L'*') {
    for (const wchar_t* at = text;; ++at) {
      if (Matches(pattern + 1, at)) return true;
      if (*at == L'\0') return false;
    }
  }
  return *text != L'\0' && *pattern == *text && Matches(pattern + 1, text + 1);
}

// The host of an http:// URL, lowered; empty when it has none.
std::wstring HostOf(const std::wstring& lowered_url) {
  const size_t start = 7;  // "http://"
  size_t end = lowered_url.find_first_of(L"/?#", start);
  if (end == std::wstring::npos) end = lowered_url.size();
  std::wstring authority = lowered_url.substr(start, end - start);
  const size_t at = authority.rfind(L'@');
  if (at != std::wstring::npos) authority.erase(0, at + 1);
  if (!authority.empty() && authority[0] == L'[') {
    const size_t close = authority.find(L']');
    return close == std::wstring::npos ? std::wstring() : authority.substr(0, close + 1);
  }
  return authority.substr(0, authority.find(L':'));
}

bool ProxiesHttp(const std::wstring& proxy) {
  for (const std::wstring& entry : Entries(proxy)) {
    const size_t equals = entry.find(L'=');
    if (equals == std::wstring::npos) return true;
    const std::wstring scheme = entry.substr(0, equals);
    if (scheme == L"http" || scheme == L"socks") return true;
  }
  return false;
}

bool Bypassed(const std::wstring& host, const std::wstring& bypass) {
  for (std::wstring entry : Entries(bypass)) {
    if (entry == L"<local>") {
      if (host.find(L'.') == std::wstring::npos && host.find(L':') == std::wstring::npos) {
        return true;
      }
      continue;
    }
    if (entry.compare(0, 7, L"http://") == 0) entry.erase(0, 7);
    if (Matches(entry.c_str(), host.c_str())) return true;
  }
  return false;
}

}  // namespace

Transport ChooseTransport(const std::wstring& base_url, const ProxySettings& settings) {
  const std::wstring url = Lowered(base_url);
  if (url.compare(0, 7, L"http://") != 0) return Transport::kWinHttp;
  if (settings.auto_detect || !settings.script.empty()) return Transport::kWinHttp;
  const std::wstring host = HostOf(url);
  if (host.empty()) return Transport::kWinHttp;
  if (!ProxiesHttp(settings.proxy)) return Transport::kPlainSockets;
  return Bypassed(host, settings.bypass) ? Transport::kPlainSockets : Transport::kWinHttp;
}

}  // namespace CdnHttp
