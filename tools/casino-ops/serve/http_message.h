// What serve's HTTP services see of a request and give back as an answer, and
// the router that picks a handler. No I/O: http_connection.h reads requests
// into HttpRequest and writes HttpResponse; the services only fill answers.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace casino_ops {

// One request as read from the connection.
struct HttpRequest {
  std::string method;   // as sent, e.g. "GET"
  std::string target;   // the request line's target, e.g. "/a%20b.ini?x=1"
  std::string path;     // the target up to '?' or '#', not decoded
  std::string version;  // "HTTP/1.1" or "HTTP/1.0"
  // Header lines in the order sent, names as sent.
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // The query's parameters, percent-decoded ('+' is a space).
  std::multimap<std::string, std::string> params;
  std::string client_address;  // the peer's address, e.g. "10.0.0.7" or "2001:db8::1"
  int client_port = 0;

  // The first header of that name (ASCII case ignored); empty when absent.
  std::string header(const std::string& name) const;
  bool has_header(const std::string& name) const;
  bool has_param(const std::string& name) const { return params.count(name) > 0; }
  std::string param(const std::string& name) const;
  // "address:port", as the request log writes a client.
  std::string client() const;
};

// The open file behind a file answer; closed when the last answer using it is written.
class OpenFile {
 public:
  explicit OpenFile(const std::string& path);
  // Takes ownership of an open descriptor.
  explicit OpenFile(int fd) : fd_(fd) {}
  ~OpenFile();
  OpenFile(const OpenFile&) = delete;
  OpenFile& operator=(const OpenFile&) = delete;
  // The descriptor, -1 when the open failed. Raw access: the owner closes it.
  int fd() const { return fd_; }

 private:
  int fd_;
};

// One answer. Either `body` or a file part: `file` from `file_offset` for
// `file_length` bytes (sent by the connection without reading the file into
// memory). Content-Length is always set by the connection; HEAD answers carry
// the same headers and no body.
struct HttpResponse {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  std::shared_ptr<OpenFile> file;
  uint64_t file_offset = 0;
  uint64_t file_length = 0;
  // Ends the connection after this answer (adds "Connection: close").
  bool close = false;

  // Replaces a header of that name (ASCII case ignored) or adds it.
  void SetHeader(const std::string& name, const std::string& value);
  std::string header(const std::string& name) const;
  // `text` as the body with its Content-Type.
  void SetContent(std::string text, const std::string& content_type);
  void SetFile(std::shared_ptr<OpenFile> open, uint64_t offset, uint64_t length,
               const std::string& content_type);
  uint64_t content_length() const { return file ? file_length : body.size(); }
};

// The reason phrase of a status code ("Not Found"); "Unknown" for codes not listed.
const char* HttpReason(int status);

// The query of `target` (after '?', before '#') as decoded pairs.
std::multimap<std::string, std::string> ParseQuery(const std::string& target);

// Where a handler runs: on the io_context's thread (it must not block), or on
// the service's worker threads (database queries, stamping, file appends).
enum class HttpRun { kOnLoop, kOnWorker };

using HttpHandler = std::function<void(const HttpRequest&, HttpResponse*)>;

// Picks a handler by method and exact path; HEAD takes the GET handler (the
// connection drops the body). A request no route takes goes to the fallback;
// without one it gets 404, or 405 with Allow when its path has routes for
// other methods. Routes are added before the service starts; Find is then
// read-only and may be called from any thread.
class HttpRouter {
 public:
  struct Route {
    HttpHandler handler;
    HttpRun run = HttpRun::kOnLoop;
  };
  void Add(const std::string& method, const std::string& path, HttpHandler handler,
           HttpRun run = HttpRun::kOnLoop);
  // Takes every request no route takes.
  void SetFallback(HttpHandler handler, HttpRun run = HttpRun::kOnLoop);
  // The route for `request`; the built-in 404/405 when none.
  Route Find(const HttpRequest& request) const;
  // True when some route runs on workers.
  bool UsesWorkers() const;

 private:
  std::map<std::pair<std::string, std::string>, Route> routes_;  // (method, path)
  Route fallback_;
};

// Current time in the HTTP date format, e.g. "Tue, 15 Dec 2026 08:30:53 GMT",
// and the parse of that format (other formats: false).
std::string HttpDate(int64_t unix_seconds);
bool ParseHttpDate(const std::string& text, int64_t* unix_seconds);

}  // namespace casino_ops
