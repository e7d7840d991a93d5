// The CDN's HTTP transfers through the platform's HTTP client, WinHTTP
// (Windows only), or for plain HTTP with no proxy through Winsock
// (plain_http_client.h; the choice in transport_choice.h). One HttpSession serves every transfer of
// a CDN job; its connections are kept alive and reused by the requests that follow.
//
// What the platform is asked for, and why:
//   - the proxy of the user's Internet settings (the one the URL moniker and the
//     browser use): a fixed proxy with its bypass list, or the automatic
//     configuration (WPAD or a script URL) resolved once for the CDN's base URL;
//   - the connect, send and receive time-outs set to the stall bound, so a
//     server that goes silent ends the call that waits for it;
//   - HTTPS as the URL moniker has it: every certificate problem fails the
//     request (no security flag is ever relaxed) and a redirect from HTTPS to
//     plain HTTP is refused;
//   - no cache: every byte comes from the server.
//
// Failure mapping of a request (FailureFor, WinHTTP errors and HTTP statuses):
//   12007 NAME_NOT_RESOLVED, 12029 CANNOT_CONNECT     -> 2 DWNLDERR_DOWN_FOR_MAINT
//   12002 TIMEOUT, 12030 CONNECTION_ERROR,
//   12152 INVALID_SERVER_RESPONSE                     -> 4 DWNLDERR_COMMUNICATION_ERROR
//   12175 SECURE_FAILURE, 12037/12038/12044/12045/
//   12057/12169/12170/12179 certificate problems,
//   12156 REDIRECT_FAILED (HTTPS to HTTP)             -> 4, "HTTPS SECURITY PROBLEM" line
//   any other error                                   -> 4 ("Unknown Error")
//   HTTP 404, 410                                     -> 3 DWNLDERR_FILE_NOT_FOUND
//   any other status but 200, 206 (and 416 to a range) -> 2 DWNLDERR_DOWN_FOR_MAINT
#pragma once

#include <windows.h>

#include <cstdint>
#include <memory>
#include <string>

#include "library/string.h"

namespace CdnHttp {

// A WinHTTP handle (session, connection or request); closed on destruction.
class InternetHandle {
 public:
  explicit InternetHandle(void* handle = nullptr) : handle_(handle) {}
  ~InternetHandle() { Reset(); }
  InternetHandle(const InternetHandle&) = delete;
  InternetHandle& operator=(const InternetHandle&) = delete;
  void Reset(void* handle = nullptr);
  void* Get() const { return handle_; }
  explicit operator bool() const { return handle_ != nullptr; }

 private:
  void* handle_;
};

// The result code and the trace line of a failed request.
struct Failure {
  uint32_t code;
  const wchar_t* trace_line;
  bool security_problem;
};
Failure FailureFor(DWORD winhttp_error);
// For an HTTP status other than 200 and 206.
uint32_t CodeForStatus(DWORD status);

// What the server answered to a GET.
struct Response {
  DWORD status = 0;
  uint64_t length = UINT64_MAX;  // Content-Length; UINT64_MAX when not given
  uint64_t range_start = 0;      // first byte of a 206 answer (Content-Range)
  std::wstring validator;        // the ETag, else the Last-Modified date; empty: none
};

// One worker's way to the CDN: one request at a time, over a connection kept
// alive from request to request. Used by one thread at a time.
class HttpChannel {
 public:
  virtual ~HttpChannel() = default;
  // Sends a GET of url and receives the answer's headers into *response. With
  // resume_from > 0 and a validator in if_range it asks for the bytes from
  // there on ("Range: bytes=<resume_from>-", "If-Range: <if_range>"). 0, or the
  // WinHTTP error.
  virtual DWORD Get(const Library::String& url, uint64_t resume_from, const std::wstring& if_range,
                    Response* response) = 0;
  // The next bytes of the answer's body: true and *got (0 at its end), or false
  // with the WinHTTP error in *error.
  virtual bool Read(void* buffer, DWORD size, DWORD* got, DWORD* error) = 0;
};

// The HTTP client of a CDN job's transfers.
class HttpClient {
 public:
  virtual ~HttpClient() = default;
  // Prepares the transfers below base_url with every time-out set to
  // timeout_ms. False with the platform's error when it can't.
  virtual bool Open(const Library::String& base_url, uint32_t timeout_ms, DWORD* error) = 0;
  // A channel for one worker; it must not outlive the client. Any thread.
  virtual std::unique_ptr<HttpChannel> NewChannel() = 0;
  // The transport, for the trace, after Open.
  virtual const wchar_t* TransportName() const { return L"a test's client"; }
};

// The platform's client, or the one a test installed. The platform's client
// chooses its transport in Open, by the base URL and the user's Internet
// settings (transport_choice.h): WinHTTP, or plain HTTP over Winsock
// (plain_http_client.h).
std::unique_ptr<HttpClient> MakeHttpClient();
// The WinHTTP client whatever the URL.
std::unique_ptr<HttpClient> MakeWinHttpClient();
// The plain-HTTP client over Winsock whatever the settings (plain_http_client.h).
std::unique_ptr<HttpClient> MakePlainHttpClient();

// Makes MakeHttpClient return `make()`'s clients while alive. Install while no
// job runs.
class ScopedHttpClientForTesting {
 public:
  using Factory = std::unique_ptr<HttpClient> (*)();
  explicit ScopedHttpClientForTesting(Factory make);
  ~ScopedHttpClientForTesting();
  ScopedHttpClientForTesting(const ScopedHttpClientForTesting&) = delete;
  ScopedHttpClientForTesting& operator=(const ScopedHttpClientForTesting&) = delete;

 private:
  Factory previous_;
};

}  // namespace CdnHttp
