// The plain-HTTP channel over Winsock against a server that plays raw answers:
// chunks, kept and closed connections, a range, silence, a cut body.
#include "cdn/plain_http_client.h"

// clang-format off
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <winhttp.h>
// clang-format on

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "cdn/http_session.h"

namespace {

// One answer of the script.
struct Answer {
  std::string bytes;
  bool close_after = false;  // the server closes the connection once it is sent
  bool silent = false;       // the server sends nothing and waits to be stopped
};

// A server on a free port of 127.0.0.1 that reads each request's head and sends
// the script's next answer, over as many connections as it is given. It
// records every request's head and counts connections. The destructor stops it
// and waits a bounded time for its thread.
class RawServer {
 public:
  explicit RawServer(std::vector<Answer> script) : script_(std::move(script)) {
    WSADATA data;
    WSAStartup(MAKEWORD(2, 2), &data);
    stop_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    listener_ = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    int length = sizeof(address);
    getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    listen(listener_, 8);
    thread_ = CreateThread(nullptr, 0, &RawServer::Main, this, 0, nullptr);
  }
  ~RawServer() {
    SetEvent(stop_);
    closesocket(listener_);
    {
      std::lock_guard<std::mutex> hold(lock_);
      if (client_ != INVALID_SOCKET) shutdown(client_, SD_BOTH);
    }
    WaitForSingleObject(thread_, 10000);
    CloseHandle(thread_);
    CloseHandle(stop_);
    WSACleanup();
  }
  RawServer(const RawServer&) = delete;
  RawServer& operator=(const RawServer&) = delete;

  Library::String Url(const char* path) const {
    std::wstring url = L"http://127.0.0.1:" + std::to_wstring(port_);
    for (const char* at = path; *at != '\0'; ++at) url.push_back(static_cast<wchar_t>(*at));
    return Library::String(url.c_str());
  }
  std::vector<std::string> Requests() const {
    std::lock_guard<std::mutex> hold(lock_);
    return requests_;
  }
  int Connections() const {
    std::lock_guard<std::mutex> hold(lock_);
    return connections_;
  }

 private:
  static DWORD WINAPI Main(void* self) {
    static_cast<RawServer*>(self)->Serve();
    return 0;
  }

  void Serve() {
    size_t next = 0;
    for (;;) {
      SOCKET client = accept(listener_, nullptr, nullptr);
      if (client == INVALID_SOCKET) return;
      {
        std::lock_guard<std::mutex> hold(lock_);
        ++connections_;
        client_ = client;
      }
      std::string received;
      bool open = true;
      while (open) {
        const size_t end = received.find("\r\n\r\n");
        if (end == std::string::npos) {
          char bytes[4096];
          const int got = recv(client, bytes, sizeof(bytes), 0);
          if (got <= 0) break;
          received.append(bytes, static_cast<size_t>(got));
          continue;
        }
        {
          std::lock_guard<std::mutex> hold(lock_);
          requests_.push_back(received.substr(0, end + 4));
        }
        received.erase(0, end + 4);
        if (next >= script_.size()) break;
        const Answer& answer = script_[next++];
        if (answer.silent) {
          WaitForSingleObject(stop_, 20000);
          break;
        }
        send(client, answer.bytes.data(), static_cast<int>(answer.bytes.size()), 0);
        open = !answer.close_after;
      }
      {
        std::lock_guard<std::mutex> hold(lock_);
        client_ = INVALID_SOCKET;
      }
      closesocket(client);
      if (WaitForSingleObject(stop_, 0) == WAIT_OBJECT_0) return;
    }
  }

  std::vector<Answer> script_;
  SOCKET listener_ = INVALID_SOCKET;
  HANDLE stop_ = nullptr;
  HANDLE thread_ = nullptr;
  unsigned short port_ = 0;
  mutable std::mutex lock_;
  SOCKET client_ = INVALID_SOCKET;
  std::vector<std::string> requests_;
  int connections_ = 0;
};

// A GET and its whole body read in pieces of `piece` bytes.
struct Fetched {
  DWORD error = 0;  // of Get, else of the Read that failed
  CdnHttp::Response response;
  std::string body;
};

Fetched Fetch(CdnHttp::HttpChannel* channel, const Library::String& url, uint64_t from = 0,
              const std::wstring& if_range = std::wstring(), DWORD piece = 7) {
  Fetched fetched;
  fetched.error = channel->Get(url, from, if_range, &fetched.response);
  if (fetched.error != 0) return fetched;
  std::vector<char> buffer(piece);
  for (;;) {
    DWORD got = 0;
    if (!channel->Read(buffer.data(), piece, &got, &fetched.error)) return fetched;
    if (got == 0) return fetched;
    fetched.body.append(buffer.data(), got);
  }
}

class PlainHttpClientTest : public ::testing::Test {
 protected:
  std::unique_ptr<CdnHttp::HttpChannel> Channel(uint32_t timeout_ms = 10000) {
    client_ = CdnHttp::MakePlainHttpClient();
    DWORD error = 0;
    EXPECT_TRUE(client_->Open(Library::String(L"http://127.0.0.1/"), timeout_ms, &error));
    return client_->NewChannel();
  }
  std::unique_ptr<CdnHttp::HttpClient> client_;
};

const char kHello[] = "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nETag: \"v1\"\r\n\r\nhello";

// Tests that a chunked answer arrives whole and the request names the host,
// the path and no cache.
TEST_F(PlainHttpClientTest, ChunkedAnswer) {
  RawServer server(
      {{"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
        "4\r\nwiki\r\n5;x=y\r\npedia\r\n0\r\n\r\n"}});
  auto channel = Channel();
  const Fetched fetched = Fetch(channel.get(), server.Url("/a/b c.bin"));
  ASSERT_EQ(0u, fetched.error);
  EXPECT_EQ(200u, fetched.response.status);
  EXPECT_EQ(UINT64_MAX, fetched.response.length);
  EXPECT_EQ("wikipedia", fetched.body);
  const std::vector<std::string> requests = server.Requests();
  ASSERT_EQ(1u, requests.size());
  EXPECT_EQ(0u, requests[0].find("GET /a/b%20c.bin HTTP/1.1\r\n"));
  EXPECT_NE(std::string::npos, requests[0].find("\r\nHost: 127.0.0.1:"));
  EXPECT_NE(std::string::npos, requests[0].find("\r\nCache-Control: no-cache\r\n"));
  EXPECT_EQ(std::string::npos, requests[0].find("Range"));
}

// Tests that answers with a length follow one another over one connection.
TEST_F(PlainHttpClientTest, KeptConnectionCarriesTheNextRequest) {
  RawServer server({{kHello}, {kHello}, {kHello}});
  auto channel = Channel();
  for (int i = 0; i < 3; ++i) {
    const Fetched fetched = Fetch(channel.get(), server.Url("/f"), 0, std::wstring(), 1 << 20);
    ASSERT_EQ(0u, fetched.error);
    EXPECT_EQ("hello", fetched.body);
    EXPECT_EQ(L"\"v1\"", fetched.response.validator);
  }
  EXPECT_EQ(1, server.Connections());
}

// Tests that a kept connection the server closed is replaced and the request
// sent once more, and that "Connection: close" is honoured without a retry.
TEST_F(PlainHttpClientTest, ClosedConnectionIsReplaced) {
  RawServer server({{kHello, true},
                    {"HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok"},
                    {kHello}});
  auto channel = Channel();
  EXPECT_EQ("hello", Fetch(channel.get(), server.Url("/1")).body);
  Sleep(100);  // the server's close arrives before the next request
  const Fetched second = Fetch(channel.get(), server.Url("/2"));
  ASSERT_EQ(0u, second.error);
  EXPECT_EQ("ok", second.body);
  const Fetched third = Fetch(channel.get(), server.Url("/3"));
  ASSERT_EQ(0u, third.error);
  EXPECT_EQ("hello", third.body);
  EXPECT_EQ(3, server.Connections());
  EXPECT_EQ(3u, server.Requests().size());
}

// Tests that a continued file asks with Range and If-Range as WinHTTP's channel
// does and learns where the 206 starts.
TEST_F(PlainHttpClientTest, RangeWithIfRange) {
  RawServer server(
      {{"HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 5-9/10\r\n"
        "Content-Length: 5\r\nETag: \"v1\"\r\n\r\nworld"}});
  auto channel = Channel();
  const Fetched fetched = Fetch(channel.get(), server.Url("/big"), 5, L"\"v1\"");
  ASSERT_EQ(0u, fetched.error);
  EXPECT_EQ(206u, fetched.response.status);
  EXPECT_EQ(5u, fetched.response.range_start);
  EXPECT_EQ(5u, fetched.response.length);
  EXPECT_EQ("world", fetched.body);
  const std::vector<std::string> requests = server.Requests();
  ASSERT_EQ(1u, requests.size());
  EXPECT_NE(std::string::npos, requests[0].find("\r\nRange: bytes=5-\r\nIf-Range: \"v1\"\r\n"));
}

// Tests that a silent server ends the wait at the bound with WinHTTP's time-out.
TEST_F(PlainHttpClientTest, SilentServerReachesTheBound) {
  RawServer server({{"", false, true}});
  auto channel = Channel(500);
  const DWORD started = GetTickCount();
  const Fetched fetched = Fetch(channel.get(), server.Url("/quiet"));
  EXPECT_EQ(static_cast<DWORD>(ERROR_WINHTTP_TIMEOUT), fetched.error);
  EXPECT_LT(GetTickCount() - started, 10000u);
  EXPECT_EQ(CdnHttp::FailureFor(fetched.error).code,
            CdnHttp::FailureFor(ERROR_WINHTTP_TIMEOUT).code);
}

// Tests that a body cut short by the server is an error, not a short file.
TEST_F(PlainHttpClientTest, BodyEndingEarlyFails) {
  RawServer server({{"HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nonly this", true}});
  auto channel = Channel();
  const Fetched fetched = Fetch(channel.get(), server.Url("/cut"));
  EXPECT_EQ(static_cast<DWORD>(ERROR_WINHTTP_CONNECTION_ERROR), fetched.error);
  EXPECT_EQ("only this", fetched.body);
}

// Tests that a refused connection and an answer that is no HTTP map to the
// errors WinHTTP gives.
TEST_F(PlainHttpClientTest, RefusedAndGarbled) {
  Library::String closed_url;
  {
    RawServer gone({});
    closed_url = gone.Url("/x");
  }
  auto channel = Channel();
  EXPECT_EQ(static_cast<DWORD>(ERROR_WINHTTP_CANNOT_CONNECT),
            Fetch(channel.get(), closed_url).error);
  RawServer server({{"SSH-2.0-nothing\r\n\r\n", true}});
  EXPECT_EQ(static_cast<DWORD>(ERROR_WINHTTP_INVALID_SERVER_RESPONSE),
            Fetch(channel.get(), server.Url("/x")).error);
}

}  // namespace

namespace {

// Tests that the platform's client takes the sockets for an http:// CDN that
// the test prefix's settings send through no proxy (auto-detect finds none),
// and WinHTTP for an https:// one.
TEST(PlatformClientTest, ChoosesTheTransportByAddress) {
  DWORD error = 0;
  std::unique_ptr<CdnHttp::HttpClient> plain = CdnHttp::MakeHttpClient();
  ASSERT_TRUE(plain->Open(Library::String(L"http://127.0.0.1:8080/casino"), 5000, &error));
  EXPECT_STREQ(L"plain HTTP over Winsock", plain->TransportName());
  std::unique_ptr<CdnHttp::HttpClient> secure = CdnHttp::MakeHttpClient();
  ASSERT_TRUE(secure->Open(Library::String(L"https://127.0.0.1:8443/casino"), 5000, &error));
  EXPECT_STREQ(L"WinHTTP", secure->TransportName());
}

}  // namespace
