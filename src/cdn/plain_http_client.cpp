#include "cdn/plain_http_client.h"

// clang-format off
#include <ws2tcpip.h>
#include <winhttp.h>
// clang-format on

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "cdn/http_response_reader.h"

namespace CdnHttp {

// INVALID_SOCKET marks the empty state. Called without an argument, this just closes what is held,
// and a second call then does nothing.
void ScopedSocket::Reset(SOCKET socket) {
  if (socket_ != INVALID_SOCKET) closesocket(socket_);
  socket_ = socket;
}

namespace {

// What the head of an answer is read into; the body goes to the caller's
// buffer whenever no framing lies ahead.
constexpr size_t kReceiveBuffer = 64 * 1024;
// The socket's own receive buffer: a large file's bytes keep flowing while the
// caller writes the last read to disk.
constexpr int kSocketReceiveBuffer = 1024 * 1024;

// Folds Winsock codes into the few WinHTTP codes callers handle. Codes not listed, such as a reset
// in mid-transfer, come out as ERROR_WINHTTP_CONNECTION_ERROR.
DWORD ErrorForSocket(int wsa_error) {
  switch (wsa_error) {
    case WSAETIMEDOUT:
      return ERROR_WINHTTP_TIMEOUT;
    case WSAECONNREFUSED:
    case WSAENETUNREACH:
    case WSAEHOSTUNREACH:
    case WSAENETDOWN:
    case WSAEADDRNOTAVAIL:
      return ERROR_WINHTTP_CANNOT_CONNECT;
    default:
      return ERROR_WINHTTP_CONNECTION_ERROR;
  }
}

// The parts of an http:// URL, the target in the form a request line takes
// (bytes outside printable ASCII escaped as WinHTTP escapes them).
struct Target {
  std::string host;  // without brackets
  std::string port;
  std::string host_header;
  std::string path;
};

bool ParseUrl(const Library::String& url, Target* target) {
  std::string text;
  for (const wchar_t* at = url.Text(); *at != L'\0'; ++at) {
    const unsigned unit = static_cast<unsigned>(*at);
    if (unit < 0x80) {
      text.push_back(static_cast<char>(unit));
      continue;
    }
    // UTF-8 of the character (a surrogate pair joined first).
    unsigned code = unit;
    // Reading at[1] stays inside the text: at worst it is the terminating 0, which fails the range
    // test. The pair D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
    if (unit >= 0xD800 && unit < 0xDC00 && at[1] >= 0xDC00 && at[1] < 0xE000) {
      code = 0x10000 + ((unit - 0xD800) << 10) + (static_cast<unsigned>(at[1]) - 0xDC00);
      ++at;
    }
    if (code < 0x800) {
      text.push_back(static_cast<char>(0xC0 | (code >> 6)));
    } else if (code < 0x10000) {
      text.push_back(static_cast<char>(0xE0 | (code >> 12)));
      text.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
    } else {
      text.push_back(static_cast<char>(0xF0 | (code >> 18)));
      text.push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
      text.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
    }
    text.push_back(static_cast<char>(0x80 | (code & 0x3F)));
  }
  if (text.size() < 7 || _strnicmp(text.c_str(), "http://", 7) != 0) return false;
  size_t end = text.find_first_of("/?#", 7);
  if (end == std::string::npos) end = text.size();
  std::string authority = text.substr(7, end - 7);
  // User information before the last '@' is cut off here, so it reaches neither the name lookup
  // nor the Host header.
  const size_t user = authority.rfind('@');
  if (user != std::string::npos) authority.erase(0, user + 1);
  target->host_header = authority;
  size_t port_at = std::string::npos;
  if (!authority.empty() && authority[0] == '[') {
    // The colons inside an IPv6 literal are not port separators, so the port is looked for only
    // behind the closing bracket. "[::1]:81" gives host "::1" and port "81", while host_header
    // keeps the brackets.
    const size_t close = authority.find(']');
    if (close == std::string::npos) return false;
    target->host = authority.substr(1, close - 1);
    if (close + 1 < authority.size()) {
      if (authority[close + 1] != ':') return false;
      port_at = close + 1;
    }
  } else {
    port_at = authority.find(':');
    target->host = authority.substr(0, port_at);
  }
  target->port = port_at == std::string::npos ? "80" : authority.substr(port_at + 1);
  if (target->port.empty()) target->port = "80";
  if (target->host.empty() || target->port.find_first_not_of("0123456789") != std::string::npos) {
    return false;
  }
  // The fragment has meaning only to the client and is left out of the request.
  const size_t fragment = text.find('#', end);
  const std::string path =
      text.substr(end, fragment == std::string::npos ? std::string::npos : fragment - end);
  target->path.clear();
  if (path.empty() || path[0] != '/') target->path.push_back('/');
  static const char kHex[] = "0123456789ABCDEF";
  for (char c : path) {
    const unsigned char byte = static_cast<unsigned char>(c);
    // '%' is not in the list, so escapes already present in the URL pass through and are not
    // escaped twice.
    if (byte <= 0x20 || byte >= 0x7F || c == '"' || c == '<' || c == '>' || c == '\\' || c == '^' ||
        c == '`' || c == '{' || c == '|' || c == '}') {
      target->path.push_back('%');
      target->path.push_back(kHex[byte >> 4]);
      target->path.push_back(kHex[byte & 15]);
    } else {
      target->path.push_back(c);
    }
  }
  return true;
}

std::string Narrow(const std::wstring& text) {
  std::string result;
  for (wchar_t c : text) result.push_back(c < 0x80 ? static_cast<char>(c) : '?');
  return result;
}

// Maps each byte to one unit. The step through unsigned char prevents sign extension: byte 0xE9
// becomes 0x00E9, not 0xFFE9.
std::wstring Widened(const std::string& text) {
  std::wstring result;
  for (char c : text) result.push_back(static_cast<wchar_t>(static_cast<unsigned char>(c)));
  return result;
}

class PlainHttpChannel : public HttpChannel {
 public:
  explicit PlainHttpChannel(uint32_t timeout_ms) : timeout_ms_(timeout_ms) {}
  DWORD Get(const Library::String& url, uint64_t resume_from, const std::wstring& if_range,
            Response* response) override;
  bool Read(void* buffer, DWORD size, DWORD* got, DWORD* error) override;

 private:
  DWORD Connect(const Target& target);
  DWORD SendAll(const std::string& bytes);
  // Waits for the next bytes: 0 and *got (0: the server closed), or an error.
  DWORD Receive(void* into, size_t size, size_t* got);
  // Reads the answer's head; *answered once a byte of it came.
  DWORD ReadHead(bool* answered);
  void Drop();

  const uint32_t timeout_ms_;
  ScopedSocket socket_;
  std::string server_;     // host and port socket_ was made for
  bool reusable_ = false;  // the last answer ended and the server keeps the connection
  HttpResponseReader reader_;
  // Allocated once per channel and reused for every answer. Bytes between buffer_at_ and
  // buffer_end_ may hold the start of a body after the head was read.
  std::vector<uint8_t> buffer_ = std::vector<uint8_t>(kReceiveBuffer);
  size_t buffer_at_ = 0;  // bytes received and not yet given to reader_
  size_t buffer_end_ = 0;
};

// Buffered bytes belong to the connection being closed, so they are discarded with it. server_ may
// keep its old value, because without a socket it is not enough for reuse.
void PlainHttpChannel::Drop() {
  socket_.Reset();
  reusable_ = false;
  buffer_at_ = buffer_end_ = 0;
}

// Tries the resolved addresses in order and keeps the first that connects; if none does, the error
// of the last recorded failure is returned. The time bound applies to each address, so two silent
// ones at 30000 ms can take 60 seconds. A candidate abandoned by continue is closed by its
// destructor.
DWORD PlainHttpChannel::Connect(const Target& target) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  addrinfo* found = nullptr;
  if (getaddrinfo(target.host.c_str(), target.port.c_str(), &hints, &found) != 0 ||
      found == nullptr) {
    return ERROR_WINHTTP_NAME_NOT_RESOLVED;
  }
  // Stays the result if no socket could even be created for any address.
  DWORD error = ERROR_WINHTTP_CANNOT_CONNECT;
  for (addrinfo* address = found; address != nullptr; address = address->ai_next) {
    ScopedSocket candidate(socket(address->ai_family, address->ai_socktype, address->ai_protocol));
    if (!candidate) continue;
    // Connect without blocking, so the wait has the stall bound.
    u_long non_blocking = 1;
    ioctlsocket(candidate.Get(), FIONBIO, &non_blocking);
    if (connect(candidate.Get(), address->ai_addr, static_cast<int>(address->ai_addrlen)) != 0) {
      const int started = WSAGetLastError();
      if (started != WSAEWOULDBLOCK) {
        error = ErrorForSocket(started);
        continue;
      }
      // Winsock reports a failed non-blocking connect in the exception set and a successful one in
      // the write set. Watching only the write set would turn a refusal into a wait for the full
      // timeout.
      fd_set writable;
      fd_set failed;
      FD_ZERO(&writable);
      FD_ZERO(&failed);
      FD_SET(candidate.Get(), &writable);
      FD_SET(candidate.Get(), &failed);
      // 30500 ms becomes 30 seconds and 500000 microseconds.
      timeval wait{static_cast<long>(timeout_ms_ / 1000),
                   static_cast<long>(timeout_ms_ % 1000) * 1000};
      const int ready = select(0, nullptr, &writable, &failed, &wait);
      if (ready == 0) {
        error = ERROR_WINHTTP_TIMEOUT;
        continue;
      }
      int result = 0;
      int result_size = sizeof(result);
      if (ready < 0 || FD_ISSET(candidate.Get(), &failed) ||
          getsockopt(candidate.Get(), SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&result),
                     &result_size) != 0 ||
          result != 0) {
        // When select fails or flags the socket, getsockopt is skipped and result is still 0. The
        // refused code then stands in, which maps to ERROR_WINHTTP_CANNOT_CONNECT.
        error = ErrorForSocket(result != 0 ? result : WSAECONNREFUSED);
        continue;
      }
    }
    // Back to blocking mode, since SendAll and Receive expect calls that wait, and the send and
    // receive timeouts set below bound only blocking calls.
    non_blocking = 0;
    ioctlsocket(candidate.Get(), FIONBIO, &non_blocking);
    const DWORD bound = timeout_ms_;
    setsockopt(candidate.Get(), SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&bound),
               sizeof(bound));
    setsockopt(candidate.Get(), SOL_SOCKET, SO_SNDTIMEO, reinterpret_cast<const char*>(&bound),
               sizeof(bound));
    setsockopt(candidate.Get(), SOL_SOCKET, SO_RCVBUF,
               reinterpret_cast<const char*>(&kSocketReceiveBuffer), sizeof(kSocketReceiveBuffer));
    // Lets a small request leave at once instead of being held back to be merged with later data.
    const BOOL no_delay = TRUE;
    setsockopt(candidate.Get(), IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&no_delay),
               sizeof(no_delay));
    // Release hands over ownership; otherwise the candidate's destructor would close the socket
    // now in use.
    socket_.Reset(candidate.Release());
    error = 0;
    break;
  }
  freeaddrinfo(found);
  return error;
}

// send may accept only part of the bytes, so the loop continues from the first unsent one. The
// timeout applies to each send call, not to the whole request.
DWORD PlainHttpChannel::SendAll(const std::string& bytes) {
  size_t sent = 0;
  while (sent < bytes.size()) {
    const int count =
        send(socket_.Get(), bytes.data() + sent, static_cast<int>(bytes.size() - sent), 0);
    if (count <= 0) return ErrorForSocket(WSAGetLastError());
    sent += static_cast<size_t>(count);
  }
  return 0;
}

DWORD PlainHttpChannel::Receive(void* into, size_t size, size_t* got) {
  // recv takes an int length; the cap of 1 << 30 keeps a larger size_t from overflowing it. Asking
  // for less is harmless because callers go by *got.
  const int wanted = static_cast<int>(std::min<size_t>(size, 1 << 30));
  const int count = recv(socket_.Get(), static_cast<char*>(into), wanted, 0);
  if (count < 0) {
    *got = 0;
    return ErrorForSocket(WSAGetLastError());
  }
  *got = static_cast<size_t>(count);
  return 0;
}

// Alternates between parsing what is buffered and receiving more. Each refill overwrites buffer_
// from the start, which relies on the reader having consumed all it was given whenever it asks for
// more. Bytes behind the head stay buffered for Read.
DWORD PlainHttpChannel::ReadHead(bool* answered) {
  for (;;) {
    if (buffer_at_ < buffer_end_) {
      size_t taken = 0;
      const HttpResponseReader::Result result =
          reader_.ReadHead(buffer_.data() + buffer_at_, buffer_end_ - buffer_at_, &taken);
      buffer_at_ += taken;
      if (result == HttpResponseReader::Result::kBad) return ERROR_WINHTTP_INVALID_SERVER_RESPONSE;
      if (result == HttpResponseReader::Result::kHeadDone ||
          result == HttpResponseReader::Result::kDone) {
        return 0;
      }
    }
    size_t got = 0;
    const DWORD error = Receive(buffer_.data(), buffer_.size(), &got);
    if (error != 0) return error;
    // The server closed the connection before the head was complete. answered tells Get whether
    // anything had arrived before that.
    if (got == 0) return ERROR_WINHTTP_CONNECTION_ERROR;
    *answered = true;
    buffer_at_ = 0;
    buffer_end_ = got;
  }
}

DWORD PlainHttpChannel::Get(const Library::String& url, uint64_t resume_from,
                            const std::wstring& if_range, Response* response) {
  Target target;
  if (!ParseUrl(url, &target)) return ERROR_WINHTTP_INVALID_URL;
  std::string request = "GET " + target.path + " HTTP/1.1\r\nHost: " + target.host_header +
                        "\r\nUser-Agent: Mozilla/4.0 (compatible; casino installer)\r\n"
                        "Accept: */*\r\nCache-Control: no-cache\r\nPragma: no-cache\r\n";
  // A range is requested only together with a validator. With If-Range, a server whose file has
  // changed sends the whole new file, so old and new parts are not joined.
  if (resume_from > 0 && !if_range.empty()) {
    request += "Range: bytes=" + std::to_string(resume_from) +
               "-\r\nIf-Range: " + Narrow(if_range) + "\r\n";
  }
  request += "\r\n";
  const std::string server = target.host + " " + target.port;
  for (int attempt = 0;; ++attempt) {
    // A kept connection carries the request only when the last answer ended
    // cleanly and left nothing behind it.
    const bool reused = socket_ && reusable_ && server_ == server && buffer_at_ == buffer_end_;
    if (!reused) {
      Drop();
      const DWORD error = Connect(target);
      if (error != 0) return error;
      server_ = server;
    }
    // Stays false until the end of this answer is seen. A caller that abandons a body halfway
    // therefore gets a new connection on its next Get, and the unread rest is not taken for a
    // head.
    reusable_ = false;
    buffer_at_ = buffer_end_ = 0;
    // Each attempt needs a fresh parser, as the previous one may have stopped in the middle of an
    // answer.
    reader_ = HttpResponseReader();
    bool answered = false;
    DWORD error = SendAll(request);
    if (error == 0) error = ReadHead(&answered);
    if (error == 0) break;
    Drop();
    // The server may close a kept connection at any moment between requests:
    // that request never reached it, and goes once more over a new connection.
    if (reused && !answered && attempt == 0 && error != ERROR_WINHTTP_TIMEOUT) continue;
    return error;
  }
  *response = Response();
  response->status = static_cast<DWORD>(reader_.status());
  response->length = reader_.length();
  response->range_start = reader_.range_start();
  response->validator = Widened(reader_.validator());
  // An answer without a body is complete after its head, so Read's loop would not run for it and
  // reuse has to be decided here.
  if (reader_.done()) reusable_ = reader_.ReusableAfterBody();
  return 0;
}

// Returns as soon as some body bytes are available, which may be fewer than size. True with *got
// at 0 means the body has ended, or that size was 0. *error is set only when false is returned.
bool PlainHttpChannel::Read(void* buffer, DWORD size, DWORD* got, DWORD* error) {
  *got = 0;
  uint8_t* out = static_cast<uint8_t*>(buffer);
  while (!reader_.done() && size > 0) {
    size_t taken = 0;
    size_t data_at = 0;
    size_t data_size = 0;
    HttpResponseReader::Result result;
    if (buffer_at_ < buffer_end_) {
      // Bytes already received: never more than the caller can take.
      const size_t count = std::min<size_t>(buffer_end_ - buffer_at_, size);
      result = reader_.ReadBody(buffer_.data() + buffer_at_, count, &taken, &data_at, &data_size);
      if (data_size > 0) std::memcpy(out, buffer_.data() + buffer_at_ + data_at, data_size);
      buffer_at_ += taken;
    } else {
      // Bytes with no framing among them can go straight to the caller. When the count is 0,
      // framing may come next, and it must pass through buffer_ so that it does not end up in the
      // caller's data.
      const uint64_t plain = reader_.PlainBytesAhead();
      size_t received = 0;
      const DWORD failed =
          plain > 0 ? Receive(out, static_cast<size_t>(std::min<uint64_t>(plain, size)), &received)
                    : Receive(buffer_.data(), buffer_.size(), &received);
      if (failed != 0) {
        Drop();
        *error = failed;
        return false;
      }
      if (received == 0) {
        // Closed: the end of a body that runs until the close, else cut short.
        if (reader_.EndOfInput() == HttpResponseReader::Result::kBad) {
          Drop();
          *error = ERROR_WINHTTP_CONNECTION_ERROR;
          return false;
        }
        result = HttpResponseReader::Result::kDone;
      } else if (plain > 0) {
        // What has already arrived behind those bytes is taken in the same
        // call, never waited for: a link that delivers in small pieces then
        // costs its reader fewer calls.
        const size_t wanted = static_cast<size_t>(std::min<uint64_t>(plain, size));
        while (received < wanted) {
          u_long waiting = 0;
          if (ioctlsocket(socket_.Get(), FIONREAD, &waiting) != 0 || waiting == 0) break;
          size_t more = 0;
          // A failure here only ends the gathering; the bytes already received are still
          // delivered.
          if (Receive(out + received, std::min<size_t>(waiting, wanted - received), &more) != 0 ||
              more == 0) {
            break;
          }
          received += more;
        }
        // The bytes already lie in the caller's buffer, so the reader is told of them without a
        // copy.
        result = reader_.ReadBody(out, received, &taken, &data_at, &data_size);
      } else {
        // Nothing is parsed yet: the next pass finds these bytes in buffer_ and takes the branch
        // above.
        buffer_at_ = 0;
        buffer_end_ = received;
        continue;
      }
    }
    if (result == HttpResponseReader::Result::kBad) {
      Drop();
      *error = ERROR_WINHTTP_INVALID_SERVER_RESPONSE;
      return false;
    }
    // The end can arrive together with the last data. That data is returned now, and the next call
    // reports the end with *got at 0.
    if (result == HttpResponseReader::Result::kDone) {
      reusable_ = reader_.ReusableAfterBody();
      if (!reusable_) socket_.Reset();
    }
    // Without data, only framing was consumed. Returning here would look like the end of the body,
    // so the loop goes on.
    if (data_size > 0) {
      *got = static_cast<DWORD>(data_size);
      return true;
    }
  }
  return true;
}

// Holds the process's Winsock startup for its channels. Open must succeed before a channel is
// used, and the client should outlive its channels, because its destructor gives the startup back.
class PlainHttpClient : public HttpClient {
 public:
  ~PlainHttpClient() override {
    if (started_) WSACleanup();
  }
  bool Open(const Library::String&, uint32_t timeout_ms, DWORD* error) override {
    WSADATA data;
    // WSAStartup returns its error code directly; WSAGetLastError cannot be relied on before
    // startup has succeeded.
    const int result = WSAStartup(MAKEWORD(2, 2), &data);
    if (result != 0) {
      *error = static_cast<DWORD>(result);
      return false;
    }
    started_ = true;
    timeout_ms_ = timeout_ms;
    *error = 0;
    return true;
  }
  std::unique_ptr<HttpChannel> NewChannel() override {
    // The timeout is copied into the channel, so a later change here does not affect existing
    // channels.
    return std::make_unique<PlainHttpChannel>(timeout_ms_);
  }
  const wchar_t* TransportName() const override { return L"plain HTTP over Winsock"; }

 private:
  bool started_ = false;
  uint32_t timeout_ms_ = 30000;
};

}  // namespace

std::unique_ptr<HttpClient> MakePlainHttpClient() { return std::make_unique<PlainHttpClient>(); }

}  // namespace CdnHttp
