// The CDN's plain-HTTP transfers over Winsock (Windows only), for the base
// URLs ChooseTransport gives to kPlainSockets: http://, no proxy. Wine's
// WinHTTP moves a large file several times slower than its sockets do; this
// client reads the answer with HttpResponseReader straight into its caller's
// buffer.
//
// Each channel keeps one connection alive from request to request. A request
// sent over a kept connection that fails before the first byte of an answer
// (the server closed it meanwhile) is sent once more over a new connection;
// no other request is repeated. Every wait (connect, send, receive) is bounded
// by the timeout given to Open, the stall bound. Requests carry Host, no-cache
// and, to continue a file, "Range: bytes=<from>-" with "If-Range: <validator>"
// as the WinHTTP channel sends them.
//
// Failures come back as the WinHTTP errors FailureFor maps, so a player sees
// the same codes and texts on either transport:
//   name not resolved                          12007 NAME_NOT_RESOLVED
//   connection refused or unreachable          12029 CANNOT_CONNECT
//   a wait past the bound                      12002 TIMEOUT
//   reset, or closed before the answer's end   12030 CONNECTION_ERROR
//   an answer HttpResponseReader refuses       12152 INVALID_SERVER_RESPONSE
//   a URL that is not http://host[:port]/...   12005 INVALID_URL
#pragma once

// clang-format off
#include <winsock2.h>
#include <windows.h>
// clang-format on

#include <memory>

#include "cdn/http_session.h"

namespace CdnHttp {

// A Winsock socket; closed on destruction.
class ScopedSocket {
 public:
  explicit ScopedSocket(SOCKET socket = INVALID_SOCKET) : socket_(socket) {}
  ~ScopedSocket() { Reset(); }
  ScopedSocket(const ScopedSocket&) = delete;
  ScopedSocket& operator=(const ScopedSocket&) = delete;
  void Reset(SOCKET socket = INVALID_SOCKET);
  SOCKET Get() const { return socket_; }
  // Gives the socket up to the caller, who closes it.
  SOCKET Release() {
    const SOCKET socket = socket_;
    socket_ = INVALID_SOCKET;
    return socket;
  }
  explicit operator bool() const { return socket_ != INVALID_SOCKET; }

 private:
  SOCKET socket_;
};

}  // namespace CdnHttp
