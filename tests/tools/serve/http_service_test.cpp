// The HTTP server of serve's services: routing, HEAD, pipelining, work on the
// workers, and every limit of HttpLimits acting with its answer and log line.
#include "http_service.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "serve_test_support.h"

namespace casino_ops {
namespace {

// A service answering "/echo" with the request's method, path and body, and
// "/slow" on a worker.
std::vector<std::unique_ptr<Service>> EchoService(ServeContext& context, const HttpLimits& limits) {
  auto service = std::make_unique<HttpService>(context, "echo", 0, limits);
  const HttpHandler echo = [&context](const HttpRequest& request, HttpResponse* response) {
    context.log.Line("echo", request.client(), request.method + " " + request.target);
    response->SetContent(request.method + " " + request.path + " " + request.body, "text/plain");
  };
  service->router().Add("GET", "/echo", echo);
  service->router().Add("POST", "/echo", echo);
  service->router().Add(
      "GET", "/slow",
      [](const HttpRequest& request, HttpResponse* response) {
        response->SetContent("worker " + request.param("n"), "text/plain");
      },
      HttpRun::kOnWorker);
  std::vector<std::unique_ptr<Service>> list;
  list.push_back(std::move(service));
  return list;
}

HttpLimits SmallLimits() {
  HttpLimits limits;
  limits.max_header_bytes = 1024;
  limits.max_header_lines = 8;
  limits.max_body_bytes = 64;
  limits.header_seconds = 1;
  limits.request_seconds = 2;
  return limits;
}

std::string Get(const std::string& target, const std::string& headers = "") {
  return "GET " + target + " HTTP/1.1\r\nHost: x\r\n" + headers + "\r\n";
}

// Tests the router's choice: exact routes, HEAD through GET, 405 with Allow on a
// routed path, 404 elsewhere, and the fallback taking all that no route takes.
TEST(HttpRouterTest, PicksRoutesAndRefusesTheRest) {
  HttpRouter router;
  router.Add("GET", "/a", [](const HttpRequest&, HttpResponse* r) { r->status = 201; });
  router.Add("POST", "/b", [](const HttpRequest&, HttpResponse* r) { r->status = 202; });
  struct Case {
    const char* method;
    const char* path;
    int status;
    const char* allow;
  } cases[] = {
      {"GET", "/a", 201, ""},  {"HEAD", "/a", 201, ""},    {"POST", "/a", 405, "GET, HEAD"},
      {"POST", "/b", 202, ""}, {"GET", "/b", 405, "POST"}, {"GET", "/c", 404, ""},
  };
  for (const Case& c : cases) {
    HttpRequest request;
    request.method = c.method;
    request.path = c.path;
    HttpResponse response;
    router.Find(request).handler(request, &response);
    EXPECT_EQ(response.status, c.status) << c.method << " " << c.path;
    EXPECT_EQ(response.header("allow"), c.allow) << c.method << " " << c.path;
  }
  router.SetFallback([](const HttpRequest&, HttpResponse* r) { r->status = 299; });
  HttpRequest other;
  other.method = "PUT";
  other.path = "/z";
  HttpResponse response;
  router.Find(other).handler(other, &response);
  EXPECT_EQ(response.status, 299);
}

// Tests query decoding: pairs, '+' as a space, %xx, a bare name, a fragment cut off.
TEST(HttpRouterTest, QueryParameters) {
  const auto params = ParseQuery("/p?a=1&b=two+words&c=%41%zz&bare&a=2#frag=x");
  EXPECT_EQ(params.count("a"), 2u);
  EXPECT_EQ(params.find("b")->second, "two words");
  EXPECT_EQ(params.find("c")->second, "A%zz");
  EXPECT_EQ(params.find("bare")->second, "");
  EXPECT_EQ(params.count("frag"), 0u);
  EXPECT_TRUE(ParseQuery("/p").empty());
}

// Tests the listen backlog read from the system's setting, and SOMAXCONN without it.
TEST(HttpServiceTest, ListenBacklogIsTheSystemsMaximum) {
  char path[] = "/tmp/somaxconn.XXXXXX";
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  close(fd);
  struct Case {
    const char* text;
    int backlog;
  } cases[] = {
      {"4096\n", 4096}, {"65535", 65535}, {"", SOMAXCONN}, {"x", SOMAXCONN}, {"0\n", SOMAXCONN}};
  for (const Case& c : cases) {
    FILE* file = fopen(path, "w");
    fputs(c.text, file);
    fclose(file);
    EXPECT_EQ(ListenBacklog(path), c.backlog) << c.text;
  }
  unlink(path);
  EXPECT_EQ(ListenBacklog("/nonexistent/somaxconn"), SOMAXCONN);
}

// Tests on one connection: GET, HEAD (the GET's headers, no body), a POST body, a route on
// a worker, and requests sent all at once answered in order.
TEST(HttpServiceTest, AnswersInOrderOnOneConnection) {
  RunningServices services({}, [](ServeContext& c) { return EchoService(c, SmallLimits()); });
  ASSERT_TRUE(services.started());
  Client client(services.port(0));
  ASSERT_TRUE(client.connected());
  client.Send(Get("/echo?x=1") + "HEAD /echo HTTP/1.1\r\nHost: x\r\n\r\n" +
              "POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\n\r\nhello" +
              Get("/slow?n=7") + Get("/nothing", "Connection: close\r\n"));
  const auto answers = ParseAnswers(client.ReadToClose(), {false, true, false, false, false});
  ASSERT_EQ(answers.size(), 5u);
  EXPECT_EQ(answers[0].body, "GET /echo ");
  EXPECT_EQ(answers[1].status, 200);
  EXPECT_EQ(answers[1].header("content-length"), "11");  // "HEAD /echo "
  EXPECT_EQ(answers[1].body, "");
  EXPECT_EQ(answers[2].body, "POST /echo hello");
  EXPECT_EQ(answers[3].body, "worker 7");
  EXPECT_EQ(answers[4].status, 404);
  EXPECT_EQ(answers[4].header("connection"), "close");
}

// Tests every size limit and malformed request: the status, "Connection: close", the
// connection closed afterwards, and the log line naming what acted.
TEST(HttpServiceTest, RefusalsAnswerCloseAndLog) {
  RunningServices services({}, [](ServeContext& c) { return EchoService(c, SmallLimits()); });
  ASSERT_TRUE(services.started());
  std::string many_lines;
  for (int i = 0; i < 9; ++i) many_lines += "X-Line-" + std::to_string(i) + ": 1\r\n";
  struct Case {
    std::string request;
    int status;
    const char* log;
  } cases[] = {
      {Get("/echo", "X-Filler: " + std::string(1100, 'a') + "\r\n"), 431,
       "header over 1024 bytes -> 431"},
      {Get("/" + std::string(1100, 'a')), 414, "request line over 1024 bytes -> 414"},
      {Get("/echo", many_lines), 431, "10 header lines, over the limit of 8 -> 431"},
      {"POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: 65\r\n\r\n" + std::string(65, 'b'), 413,
       "body over 64 bytes -> 413"},
      {"POST /echo HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n50\r\n" +
           std::string(80, 'c') + "\r\n0\r\n\r\n",
       413, "body over 64 bytes -> 413"},
      {"GET /echo\r\n\r\n", 400, "malformed request"},
      {"GET /echo HTTP/2.0\r\n\r\n", 400, "malformed request (bad version) -> 400"},
      {"BREW /echo HTTP/1.1\r\n\r\n", 400, "unknown method BREW -> 400"},
      {"GET /echo HTTP/1.1\r\nNo colon here\r\n\r\n", 400, "malformed request"},
  };
  for (const Case& c : cases) {
    Client client(services.port(0));
    ASSERT_TRUE(client.connected());
    client.Send(c.request);
    const auto answers = ParseAnswers(client.ReadToClose());
    ASSERT_EQ(answers.size(), 1u) << c.request.substr(0, 60);
    EXPECT_EQ(answers[0].status, c.status) << c.request.substr(0, 60);
    EXPECT_EQ(answers[0].header("connection"), "close") << c.request.substr(0, 60);
    EXPECT_NE(services.LogNow().find(c.log), std::string::npos) << c.log;
  }
  // A body at the limit is taken.
  Client client(services.port(0));
  client.Send("POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: 64\r\n\r\n" +
              std::string(64, 'd'));
  EXPECT_EQ(client.ReadAnswer().status, 200);
}

// Tests the deadlines: a client sending its header a byte at a time is cut at the header
// deadline, one sending its body slowly at the request deadline; neither gets an answer.
TEST(HttpServiceTest, SlowClientsAreCut) {
  RunningServices services({}, [](ServeContext& c) { return EchoService(c, SmallLimits()); });
  ASSERT_TRUE(services.started());
  struct Case {
    std::string start;  // sent at once
    const char* log;
  } cases[] = {
      {"G", "headers not in within 1 s, closed"},
      {"POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: 60\r\n\r\nb",
       "request not in within 2 s, closed"},
  };
  for (const Case& c : cases) {
    Client client(services.port(0));
    ASSERT_TRUE(client.connected());
    client.Send(c.start);
    // The slow client's pace: a byte every 300 ms, until the server closes (at most
    // 20 bytes, well past both deadlines).
    std::string got;
    bool closed = false;
    for (int i = 0; i < 20 && !closed; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      closed = send(client.fd(), "x", 1, MSG_NOSIGNAL) < 0;
    }
    got = client.ReadToClose();
    EXPECT_TRUE(closed) << c.log;
    EXPECT_EQ(got, "") << c.log;
    EXPECT_NE(services.LogNow().find(c.log), std::string::npos) << services.LogNow();
  }
}

// Tests the keep-alive cap: the last request a connection may carry is answered with
// "Connection: close", the connection ends and the log says why.
TEST(HttpServiceTest, KeepAliveEndsAfterItsRequests) {
  HttpLimits limits = SmallLimits();
  limits.keep_alive_requests = 3;
  RunningServices services({}, [&limits](ServeContext& c) { return EchoService(c, limits); });
  ASSERT_TRUE(services.started());
  Client client(services.port(0));
  ASSERT_TRUE(client.connected());
  client.Send(Get("/echo") + Get("/echo") + Get("/echo") + Get("/echo"));
  const auto answers = ParseAnswers(client.ReadToClose());
  ASSERT_EQ(answers.size(), 3u);
  EXPECT_EQ(answers[0].header("connection"), "");
  EXPECT_EQ(answers[1].header("connection"), "");
  EXPECT_EQ(answers[2].header("connection"), "close");
  EXPECT_NE(services.LogNow().find("3 requests on this connection (the limit), closing"),
            std::string::npos);
}

// Tests that an HTTP/1.0 client is answered in HTTP/1.0 and kept only when it asks.
TEST(HttpServiceTest, Http10KeepsAliveOnlyWhenAsked) {
  RunningServices services({}, [](ServeContext& c) { return EchoService(c, SmallLimits()); });
  ASSERT_TRUE(services.started());
  Client client(services.port(0));
  client.Send("GET /echo HTTP/1.0\r\nConnection: keep-alive\r\n\r\n");
  const HttpAnswer kept = client.ReadAnswer();
  EXPECT_EQ(kept.header("connection"), "keep-alive");
  client.Send("GET /echo HTTP/1.0\r\n\r\n");
  const auto last = ParseAnswers(client.ReadToClose());
  ASSERT_EQ(last.size(), 1u);
  EXPECT_EQ(last[0].body, "GET /echo ");
}

// Tests that an HTTP service stopped right after it started stops.
TEST(HttpServiceTest, StopRightAfterStart) {
  asio::io_context io;
  std::ostringstream text;
  RequestLog log(text);
  ServeContext context{io, {}, "127.0.0.1", log};
  for (int i = 0; i < 20; ++i) {
    HttpService service(context, "test", 0, HttpLimits());
    std::string error;
    ASSERT_TRUE(service.Start(&error)) << error;
    service.Stop();
  }
}

}  // namespace
}  // namespace casino_ops
