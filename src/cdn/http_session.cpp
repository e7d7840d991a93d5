/*
 * Carries a job's GET requests over WinHTTP, or over plain sockets where WinHTTP would connect
 * directly. PlatformClient::Open first opens a WinHttpClient, which works out the proxy, then
 * keeps one of the two clients, and later channels come from the kept one. A WinHttpChannel owns
 * its connection and request handles and lends them to WinHttpClient::Get, which leaves the
 * answered request open for Read to draw the body from. FailureFor and CodeForStatus turn errors
 * and statuses into result codes, and g_make_client decides which client MakeHttpClient returns.
 */
#include "cdn/http_session.h"

#include <winhttp.h>

#include <vector>

#include "cdn/download_errors.h"
#include "cdn/transport_choice.h"

namespace CdnHttp {

namespace {

// One WinHTTP error and its outcome. The last value of a row is security_problem, true for the
// secure-channel, certificate and redirect errors. The trace lines are literals, so a copied
// Failure stays valid.
struct FailureRow {
  DWORD error;
  Failure failure;
};

// clang-format off
constexpr FailureRow kFailures[] = {
    {ERROR_WINHTTP_NAME_NOT_RESOLVED,
     {DWNLDERR_DOWN_FOR_MAINT, L"ERROR_WINHTTP_NAME_NOT_RESOLVED --> DWNLDERR_DOWN_FOR_MAINT\n", false}},
    {ERROR_WINHTTP_CANNOT_CONNECT,
     {DWNLDERR_DOWN_FOR_MAINT, L"ERROR_WINHTTP_CANNOT_CONNECT --> DWNLDERR_DOWN_FOR_MAINT\n", false}},
    {ERROR_WINHTTP_TIMEOUT,
     {DWNLDERR_COMMUNICATION_ERROR, L"ERROR_WINHTTP_TIMEOUT --> DWNLDERR_COMMUNICATION_ERROR\n", false}},
    {ERROR_WINHTTP_CONNECTION_ERROR,
     {DWNLDERR_COMMUNICATION_ERROR, L"ERROR_WINHTTP_CONNECTION_ERROR --> DWNLDERR_COMMUNICATION_ERROR\n", false}},
    {ERROR_WINHTTP_INVALID_SERVER_RESPONSE,
     {DWNLDERR_COMMUNICATION_ERROR, L"ERROR_WINHTTP_INVALID_SERVER_RESPONSE --> DWNLDERR_COMMUNICATION_ERROR\n", false}},
    {ERROR_WINHTTP_SECURE_FAILURE,
     {DWNLDERR_COMMUNICATION_ERROR, L"ERROR_WINHTTP_SECURE_FAILURE --> DWNLDERR_COMMUNICATION_ERROR\n", true}},
    {ERROR_WINHTTP_SECURE_CERT_DATE_INVALID,
     {DWNLDERR_COMMUNICATION_ERROR, L"ERROR_WINHTTP_SECURE_CERT_DATE_INVALID --> DWNLDERR_COMMUNICATION_ERROR\n", true}},
    {ERROR_WINHTTP_SECURE_CERT_CN_INVALID,
     {DWNLDERR_COMMUNICATION_ERROR, L"ERROR_WINHTTP_SECURE_CERT_CN_INVALID --> DWNLDERR_COMMUNICATION_ERROR\n", true}},
    {ERROR_WINHTTP_CLIENT_AUTH_CERT_NEEDED,
     {DWNLDERR_COMMUNICATION_ERROR, L"ERROR_WINHTTP_CLIENT_AUTH_CERT_NEEDED --> DWNLDERR_COMMUNICATION_ERROR\n", true}},
    {ERROR_WINHTTP_SECURE_INVALID_CA,
     {DWNLDERR_COMMUNICATION_ERROR, L"ERROR_WINHTTP_SECURE_INVALID_CA --> DWNLDERR_COMMUNICATION_ERROR\n", true}},
    {ERROR_WINHTTP_SECURE_CERT_REV_FAILED,
     {DWNLDERR_COMMUNICATION_ERROR, L"ERROR_WINHTTP_SECURE_CERT_REV_FAILED --> DWNLDERR_COMMUNICATION_ERROR\n", true}},
    {ERROR_WINHTTP_SECURE_INVALID_CERT,
     {DWNLDERR_COMMUNICATION_ERROR, L"ERROR_WINHTTP_SECURE_INVALID_CERT --> DWNLDERR_COMMUNICATION_ERROR\n", true}},
    {ERROR_WINHTTP_SECURE_CERT_REVOKED,
     {DWNLDERR_COMMUNICATION_ERROR, L"ERROR_WINHTTP_SECURE_CERT_REVOKED --> DWNLDERR_COMMUNICATION_ERROR\n", true}},
    {ERROR_WINHTTP_SECURE_CERT_WRONG_USAGE,
     {DWNLDERR_COMMUNICATION_ERROR, L"ERROR_WINHTTP_SECURE_CERT_WRONG_USAGE --> DWNLDERR_COMMUNICATION_ERROR\n", true}},
    {ERROR_WINHTTP_REDIRECT_FAILED,
     {DWNLDERR_COMMUNICATION_ERROR, L"ERROR_WINHTTP_REDIRECT_FAILED --> DWNLDERR_COMMUNICATION_ERROR\n", true}},
};
// clang-format on

constexpr Failure kUnknownFailure = {DWNLDERR_COMMUNICATION_ERROR,
                                     L"Unknown Error --> DWNLDERR_COMMUNICATION_ERROR\n", false};

// Asks twice: the first call has no buffer and fails with ERROR_INSUFFICIENT_BUFFER, leaving the
// needed size in bytes, hence the division. The extra element keeps the text zero-terminated. A
// missing header gives another error and so an empty string.
std::wstring QueryText(HINTERNET request, DWORD what) {
  DWORD bytes = 0;
  WinHttpQueryHeaders(request, what, WINHTTP_HEADER_NAME_BY_INDEX, nullptr, &bytes,
                      WINHTTP_NO_HEADER_INDEX);
  if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || bytes == 0) return std::wstring();
  std::vector<wchar_t> text(bytes / sizeof(wchar_t) + 1, 0);
  if (!WinHttpQueryHeaders(request, what, WINHTTP_HEADER_NAME_BY_INDEX, text.data(), &bytes,
                           WINHTTP_NO_HEADER_INDEX)) {
    return std::wstring();
  }
  return std::wstring(text.data());
}

// The number flag makes WinHTTP convert the header to a DWORD. That suits a status; a
// Content-Length can be 4 GiB or more, so Get reads it through QueryText and ParseDecimal.
bool QueryNumber(HINTERNET request, DWORD what, DWORD* value) {
  DWORD bytes = sizeof(*value);
  return WinHttpQueryHeaders(request, what | WINHTTP_QUERY_FLAG_NUMBER,
                             WINHTTP_HEADER_NAME_BY_INDEX, value, &bytes,
                             WINHTTP_NO_HEADER_INDEX) != FALSE;
}

// Leading decimal digits of text from `at`; false when there are none.
bool ParseDecimal(const std::wstring& text, size_t at, uint64_t* value) {
  uint64_t result = 0;
  size_t i = at;
  for (; i < text.size() && text[i] >= L'0' && text[i] <= L'9'; ++i) {
    // Stops before the next step could overflow: the bound is 1844674407370955160, and ten times
    // that plus 9 is still below UINT64_MAX, which is thus never parsed and stays free to mean not
    // given.
    if (result > (UINT64_MAX - 9) / 10) return false;
    result = result * 10 + static_cast<uint64_t>(text[i] - L'0');
  }
  if (i == at) return false;
  *value = result;
  return true;
}

}  // namespace

// Takes ownership of handle and closes the one held before. Passing the handle already held would
// keep a closed one.
void InternetHandle::Reset(void* handle) {
  if (handle_ != nullptr) WinHttpCloseHandle(handle_);
  handle_ = handle;
}

Failure FailureFor(DWORD winhttp_error) {
  for (const FailureRow& row : kFailures) {
    if (row.error == winhttp_error) return row.failure;
  }
  return kUnknownFailure;
}

uint32_t CodeForStatus(DWORD status) {
  return status == 404 || status == 410 ? DWNLDERR_FILE_NOT_FOUND : DWNLDERR_DOWN_FOR_MAINT;
}

namespace {

// The WinHTTP session of one job.
class WinHttpClient : public HttpClient {
 public:
  bool Open(const Library::String& base_url, uint32_t timeout_ms, DWORD* error) override;
  std::unique_ptr<HttpChannel> NewChannel() override;
  const wchar_t* TransportName() const override { return L"WinHTTP"; }
  DWORD Get(const Library::String& url, uint64_t resume_from, const std::wstring& if_range,
            InternetHandle* connection, std::wstring* server, InternetHandle* request,
            Response* response) const;
  // The proxy its requests go through after Open: the automatic
  // configuration's answer for the base URL, else the fixed proxy; none: direct.
  ProxySettings InEffect() const {
    // Only proxy and bypass are filled. They switch as a pair, so an automatic proxy without a
    // bypass list does not pick up the fixed proxy's list.
    ProxySettings settings;
    settings.proxy = auto_proxy_ ? proxy_ : fixed_proxy_;
    settings.bypass = auto_proxy_ ? proxy_bypass_ : fixed_bypass_;
    return settings;
  }

 private:
  InternetHandle session_;
  std::wstring fixed_proxy_;   // the user's fixed proxy
  std::wstring fixed_bypass_;  // its bypass list
  std::wstring proxy_;         // the automatic configuration's answer for the base URL
  std::wstring proxy_bypass_;  // its bypass list
  // Set only by Open, when the lookup named a proxy. Get is const and only reads it and the
  // strings above, so channels on several threads need no lock once Open has returned.
  bool auto_proxy_ = false;
};

class WinHttpChannel : public HttpChannel {
 public:
  explicit WinHttpChannel(const WinHttpClient* client) : client_(client) {}
  DWORD Get(const Library::String& url, uint64_t resume_from, const std::wstring& if_range,
            Response* response) override {
    return client_->Get(url, resume_from, if_range, &connection_, &server_, &request_, response);
  }
  // True with *got at 0 is the end of the body. The session is opened without the asynchronous
  // flag, so the call blocks until it has a result.
  bool Read(void* buffer, DWORD size, DWORD* got, DWORD* error) override {
    *got = 0;
    if (WinHttpReadData(request_.Get(), buffer, size, got)) return true;
    *error = GetLastError();
    return false;
  }

 private:
  const WinHttpClient* client_;
  InternetHandle connection_;
  std::wstring server_;  // scheme, host and port connection_ was made for
  // Declared after connection_ and so destroyed before it: the request is closed before the
  // connection it was opened on.
  InternetHandle request_;
};

// The user's Internet settings; none when they can't be read.
ProxySettings UserProxySettings() {
  ProxySettings result;
  WINHTTP_CURRENT_USER_IE_PROXY_CONFIG settings{};
  if (!WinHttpGetIEProxyConfigForCurrentUser(&settings)) return result;
  result.auto_detect = settings.fAutoDetect != FALSE;
  if (settings.lpszProxy != nullptr) result.proxy = settings.lpszProxy;
  if (settings.lpszProxyBypass != nullptr) result.bypass = settings.lpszProxyBypass;
  if (settings.lpszAutoConfigUrl != nullptr) result.script = settings.lpszAutoConfigUrl;
  // The system allocated these strings and leaves them to the caller to free; result already holds
  // copies.
  if (settings.lpszProxy != nullptr) GlobalFree(settings.lpszProxy);
  if (settings.lpszProxyBypass != nullptr) GlobalFree(settings.lpszProxyBypass);
  if (settings.lpszAutoConfigUrl != nullptr) GlobalFree(settings.lpszAutoConfigUrl);
  return result;
}

// The transport ChooseTransport names for the job's base URL.
class PlatformClient : public HttpClient {
 public:
  bool Open(const Library::String& base_url, uint32_t timeout_ms, DWORD* error) override {
    // WinHTTP works out the user's settings (an automatic configuration
    // included) for the base URL; where it would connect directly, plain
    // sockets go the same way.
    auto winhttp = std::make_unique<WinHttpClient>();
    // A failure here ends Open even for a plain-HTTP URL, because the choice below rests on the
    // proxy this client found.
    if (!winhttp->Open(base_url, timeout_ms, error)) return false;
    if (ChooseTransport(base_url.Text(), winhttp->InEffect()) == Transport::kPlainSockets) {
      std::unique_ptr<HttpClient> plain = MakePlainHttpClient();
      // Kept apart from *error: when the plain client can't open, the WinHTTP client is used and
      // Open still succeeds.
      DWORD plain_error = 0;
      if (plain->Open(base_url, timeout_ms, &plain_error)) {
        chosen_ = std::move(plain);
        return true;
      }
    }
    chosen_ = std::move(winhttp);
    return true;
  }
  // Needs a successful Open; before that chosen_ is null.
  std::unique_ptr<HttpChannel> NewChannel() override { return chosen_->NewChannel(); }
  const wchar_t* TransportName() const override { return chosen_->TransportName(); }

 private:
  std::unique_ptr<HttpClient> chosen_;
};

std::unique_ptr<HttpClient> MakePlatformClient() { return std::make_unique<PlatformClient>(); }

// A plain global without a lock, so it may change only while no other thread calls MakeHttpClient.
ScopedHttpClientForTesting::Factory g_make_client = &MakePlatformClient;

}  // namespace

std::unique_ptr<HttpClient> MakeWinHttpClient() { return std::make_unique<WinHttpClient>(); }

namespace {

// Opens the session with the fixed proxy, then looks up the automatic one. The session must come
// first because WinHttpGetProxyForUrl works on it, so the automatic answer can't be built into it
// and Get sets it on each request. A lookup that fails or names no proxy is no error: auto_proxy_
// stays false and the session's own setting applies.
bool WinHttpClient::Open(const Library::String& base_url, uint32_t timeout_ms, DWORD* error) {
  const ProxySettings settings = UserProxySettings();
  fixed_proxy_ = settings.proxy;
  fixed_bypass_ = settings.bypass;
  const std::wstring& fixed_proxy = fixed_proxy_;
  const std::wstring& fixed_bypass = fixed_bypass_;
  const std::wstring& script = settings.script;
  const bool automatic = settings.auto_detect || !script.empty();
  session_.Reset(WinHttpOpen(
      L"Mozilla/4.0 (compatible; casino installer)",
      fixed_proxy.empty() ? WINHTTP_ACCESS_TYPE_NO_PROXY : WINHTTP_ACCESS_TYPE_NAMED_PROXY,
      fixed_proxy.empty() ? WINHTTP_NO_PROXY_NAME : fixed_proxy.c_str(),
      fixed_bypass.empty() ? WINHTTP_NO_PROXY_BYPASS : fixed_bypass.c_str(), 0));
  if (!session_) {
    *error = GetLastError();
    return false;
  }
  const int timeout = static_cast<int>(timeout_ms);
  // The four values bound name resolution, connecting, sending and receiving separately, so a
  // whole request may take longer than timeout_ms.
  WinHttpSetTimeouts(session_.Get(), timeout, timeout, timeout, timeout);
  DWORD policy = WINHTTP_OPTION_REDIRECT_POLICY_DISALLOW_HTTPS_TO_HTTP;
  WinHttpSetOption(session_.Get(), WINHTTP_OPTION_REDIRECT_POLICY, &policy, sizeof(policy));
  if (automatic) {
    // The automatic configuration is asked once: every file lives below the
    // same base URL, so they all share its answer.
    WINHTTP_AUTOPROXY_OPTIONS options{};
    // A script URL wins over auto-detection when the user has both.
    options.dwFlags = script.empty() ? WINHTTP_AUTOPROXY_AUTO_DETECT : WINHTTP_AUTOPROXY_CONFIG_URL;
    if (script.empty()) {
      options.dwAutoDetectFlags = WINHTTP_AUTO_DETECT_TYPE_DHCP | WINHTTP_AUTO_DETECT_TYPE_DNS_A;
    } else {
      options.lpszAutoConfigUrl = script.c_str();
    }
    options.fAutoLogonIfChallenged = TRUE;
    WINHTTP_PROXY_INFO info{};
    if (WinHttpGetProxyForUrl(session_.Get(), base_url.Text(), &options, &info)) {
      if (info.dwAccessType == WINHTTP_ACCESS_TYPE_NAMED_PROXY && info.lpszProxy != nullptr) {
        auto_proxy_ = true;
        proxy_ = info.lpszProxy;
        if (info.lpszProxyBypass != nullptr) proxy_bypass_ = info.lpszProxyBypass;
      }
      // Both strings are the caller's to free, also when the answer was not used.
      if (info.lpszProxy != nullptr) GlobalFree(info.lpszProxy);
      if (info.lpszProxyBypass != nullptr) GlobalFree(info.lpszProxyBypass);
    }
  }
  *error = 0;
  return true;
}

std::unique_ptr<HttpChannel> WinHttpClient::NewChannel() {
  return std::make_unique<WinHttpChannel>(this);
}

DWORD WinHttpClient::Get(const Library::String& url, uint64_t resume_from,
                         const std::wstring& if_range, InternetHandle* connection,
                         std::wstring* server_of_connection, InternetHandle* request,
                         Response* response) const {
  URL_COMPONENTS parts{};
  parts.dwStructSize = sizeof(parts);
  // A length of -1 with a null pointer asks for the part as a pointer into url. Nothing is copied
  // or zero-terminated, so the parts are used with their lengths and only while url lives.
  parts.dwSchemeLength = static_cast<DWORD>(-1);
  parts.dwHostNameLength = static_cast<DWORD>(-1);
  parts.dwUrlPathLength = static_cast<DWORD>(-1);
  parts.dwExtraInfoLength = static_cast<DWORD>(-1);
  if (!WinHttpCrackUrl(url.Text(), 0, 0, &parts)) return GetLastError();
  const std::wstring host(parts.lpszHostName, parts.dwHostNameLength);
  const bool secure = parts.nScheme == INTERNET_SCHEME_HTTPS;
  const std::wstring server =
      (secure ? L"https://" : L"http://") + host + L":" + std::to_wstring(parts.nPort);
  // Reuses the connection while scheme, host and port agree. WinHttpConnect itself sends nothing:
  // an unreachable server shows up in WinHttpSendRequest. If it fails the old name stays, but the
  // null handle forces a new attempt next time.
  if (!*connection || *server_of_connection != server) {
    connection->Reset(WinHttpConnect(session_.Get(), host.c_str(), parts.nPort, 0));
    if (!*connection) return GetLastError();
    *server_of_connection = server;
  }
  std::wstring object(parts.lpszUrlPath, parts.dwUrlPathLength);
  if (parts.lpszExtraInfo != nullptr) object.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);
  request->Reset(WinHttpOpenRequest(connection->Get(), L"GET", object.c_str(), nullptr,
                                    WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES,
                                    secure ? WINHTTP_FLAG_SECURE : 0));
  if (!*request) return GetLastError();
  if (auto_proxy_) {
    WINHTTP_PROXY_INFO info{};
    info.dwAccessType = WINHTTP_ACCESS_TYPE_NAMED_PROXY;
    info.lpszProxy = const_cast<wchar_t*>(proxy_.c_str());
    info.lpszProxyBypass =
        proxy_bypass_.empty() ? nullptr : const_cast<wchar_t*>(proxy_bypass_.c_str());
    WinHttpSetOption(request->Get(), WINHTTP_OPTION_PROXY, &info, sizeof(info));
  }
  std::wstring headers = L"Cache-Control: no-cache\r\nPragma: no-cache\r\n";
  // Both are needed: If-Range makes the server send the whole file with 200 when it has changed,
  // so an old beginning is not joined to a new end. Without a validator the whole file is asked
  // for even if resume_from is 4096, so the caller has to look at status and range_start.
  if (resume_from > 0 && !if_range.empty()) {
    headers +=
        L"Range: bytes=" + std::to_wstring(resume_from) + L"-\r\nIf-Range: " + if_range + L"\r\n";
  }
  if (!WinHttpSendRequest(request->Get(), headers.c_str(), static_cast<DWORD>(headers.size()),
                          WINHTTP_NO_REQUEST_DATA, 0, 0, 0) ||
      !WinHttpReceiveResponse(request->Get(), nullptr)) {
    // Read before the handles are closed, since closing them may overwrite the thread's last
    // error.
    const DWORD error = GetLastError();
    request->Reset();
    // A kept connection the server had closed meanwhile fails here; the next
    // request makes a new one.
    connection->Reset();
    return error;
  }
  *response = Response();
  QueryNumber(request->Get(), WINHTTP_QUERY_STATUS_CODE, &response->status);
  const std::wstring length = QueryText(request->Get(), WINHTTP_QUERY_CONTENT_LENGTH);
  uint64_t value = 0;
  // For a 206 this is the length of the part: resuming a file of 1000 bytes at 600 gives 400.
  if (ParseDecimal(length, 0, &value)) response->length = value;
  if (response->status == 206) {
    // "bytes <first>-<last>/<size>"
    const std::wstring range = QueryText(request->Get(), WINHTTP_QUERY_CONTENT_RANGE);
    // In "bytes 600-999/1000" the first digit is at 6 and ParseDecimal stops at the dash, giving
    // 600.
    const size_t digits = range.find_first_of(L"0123456789");
    if (digits == std::wstring::npos || !ParseDecimal(range, digits, &response->range_start)) {
      // Replaces the default 0, which would pass for a part that starts at the first byte.
      response->range_start = UINT64_MAX;
    }
  }
  // If-Range takes a strong validator only: a weak ETag ("W/...") gives way to
  // the date.
  response->validator = QueryText(request->Get(), WINHTTP_QUERY_ETAG);
  if (response->validator.rfind(L"W/", 0) == 0) response->validator.clear();
  if (response->validator.empty()) {
    response->validator = QueryText(request->Get(), WINHTTP_QUERY_LAST_MODIFIED);
  }
  return 0;
}

}  // namespace

std::unique_ptr<HttpClient> MakeHttpClient() { return g_make_client(); }

// Remembers the factory it replaces, so scopes can nest as long as they end in reverse order.
ScopedHttpClientForTesting::ScopedHttpClientForTesting(Factory make) : previous_(g_make_client) {
  g_make_client = make;
}

ScopedHttpClientForTesting::~ScopedHttpClientForTesting() { g_make_client = previous_; }

}  // namespace CdnHttp
