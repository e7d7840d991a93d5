/*
 * Implements the parts of serve's HTTP handling that need no socket: header lookup, query
 * decoding, filling answers, routing and HTTP dates. Routes go into a map keyed by method and path
 * before the service starts. For each request Find returns a route whose handler fills the
 * HttpResponse it is given. On a miss without a fallback, Find makes a handler that answers 404 or
 * 405 itself, so the caller runs a miss like a hit.
 */
#include "http_message.h"

#include <fcntl.h>
#include <strings.h>
#include <unistd.h>

#include <ctime>

#include "library/ascii.h"

namespace casino_ops {
namespace {

// The sizes are compared first, so "Host" does not match "Hostname" although the first four
// letters agree.
bool SameName(const std::string& a, const std::string& b) {
  return a.size() == b.size() && strncasecmp(a.c_str(), b.c_str(), a.size()) == 0;
}

// Decodes in one pass: "a%2Bb+c%4" becomes "a+b c%4". %2B gives 2 * 16 + 11 = 43, a '+' that is
// not looked at again and so does not turn into a space. A '%' without two hex digits after it is
// kept as it stands.
std::string QueryDecode(const std::string& text) {
  std::string result;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '+') {
      result.push_back(' ');
    } else if (text[i] == '%' && i + 2 < text.size() && Library::HexDigitValue(text[i + 1]) >= 0 &&
               Library::HexDigitValue(text[i + 2]) >= 0) {
      result.push_back(static_cast<char>(Library::HexDigitValue(text[i + 1]) * 16 +
                                         Library::HexDigitValue(text[i + 2])));
      // Skips the two digits; the loop's own step passes the '%'.
      i += 2;
    } else {
      result.push_back(text[i]);
    }
  }
  return result;
}

}  // namespace

std::string HttpRequest::header(const std::string& name) const {
  for (const auto& [key, value] : headers) {
    if (SameName(key, name)) return value;
  }
  return {};
}

bool HttpRequest::has_header(const std::string& name) const {
  for (const auto& field : headers) {
    if (SameName(field.first, name)) return true;
  }
  return false;
}

std::string HttpRequest::param(const std::string& name) const {
  // Names match exactly, letter case included. When a name is repeated, find may return any one of
  // its values; a caller that wants them all reads params.
  const auto it = params.find(name);
  return it == params.end() ? std::string() : it->second;
}

std::string HttpRequest::client() const {
  return client_address + ":" + std::to_string(client_port);
}

// O_CLOEXEC keeps the descriptor from leaking into programs the process executes.
OpenFile::OpenFile(const std::string& path) : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {}

OpenFile::~OpenFile() {
  if (fd_ >= 0) ::close(fd_);
}

void HttpResponse::SetHeader(const std::string& name, const std::string& value) {
  for (auto& field : headers) {
    if (SameName(field.first, name)) {
      // Only the value changes: the header keeps its place and the spelling of its name.
      field.second = value;
      return;
    }
  }
  headers.emplace_back(name, value);
}

std::string HttpResponse::header(const std::string& name) const {
  for (const auto& [key, value] : headers) {
    if (SameName(key, name)) return value;
  }
  return {};
}

void HttpResponse::SetContent(std::string text, const std::string& content_type) {
  body = std::move(text);
  // content_length() looks at file first, so a file left from an earlier SetFile would hide the
  // new text.
  file.reset();
  SetHeader("Content-Type", content_type);
}

void HttpResponse::SetFile(std::shared_ptr<OpenFile> open, uint64_t offset, uint64_t length,
                           const std::string& content_type) {
  body.clear();
  file = std::move(open);
  file_offset = offset;
  file_length = length;
  SetHeader("Content-Type", content_type);
}

const char* HttpReason(int status) {
  // clang-format off
  static const struct { int status; const char* reason; } kReasons[] = {
      {200, "OK"}, {206, "Partial Content"}, {304, "Not Modified"},
      {400, "Bad Request"}, {401, "Unauthorized"}, {404, "Not Found"},
      {405, "Method Not Allowed"}, {408, "Request Timeout"}, {411, "Length Required"},
      {413, "Content Too Large"}, {414, "URI Too Long"}, {416, "Range Not Satisfiable"},
      {429, "Too Many Requests"}, {431, "Request Header Fields Too Large"},
      {500, "Internal Server Error"}, {501, "Not Implemented"}, {503, "Service Unavailable"},
      {505, "HTTP Version Not Supported"},
  };
  // clang-format on
  for (const auto& entry : kReasons) {
    if (entry.status == status) return entry.reason;
  }
  return "Unknown";
}

// Splits before decoding, so an encoded %26 or %3D stays inside its name or value. "/p?a=1&&b#top"
// gives the query "a=1&&b", hence a = "1" and b = ""; the empty piece between the two '&' is
// skipped.
std::multimap<std::string, std::string> ParseQuery(const std::string& target) {
  std::multimap<std::string, std::string> params;
  const size_t question = target.find('?');
  if (question == std::string::npos) return params;
  const size_t hash = target.find('#', question);
  const std::string query = target.substr(
      question + 1, hash == std::string::npos ? std::string::npos : hash - question - 1);
  size_t position = 0;
  while (position <= query.size()) {
    size_t end = query.find('&', position);
    if (end == std::string::npos) end = query.size();
    const std::string pair = query.substr(position, end - position);
    if (!pair.empty()) {
      const size_t equals = pair.find('=');
      params.emplace(
          QueryDecode(pair.substr(0, equals)),
          equals == std::string::npos ? std::string() : QueryDecode(pair.substr(equals + 1)));
    }
    // After the last pair end is query.size(), so position moves one past it and ends the loop.
    position = end + 1;
  }
  return params;
}

void HttpRouter::Add(const std::string& method, const std::string& path, HttpHandler handler,
                     HttpRun run) {
  // Adding the same method and path again replaces the earlier route.
  routes_[{method, path}] = Route{std::move(handler), run};
}

void HttpRouter::SetFallback(HttpHandler handler, HttpRun run) {
  fallback_ = Route{std::move(handler), run};
}

HttpRouter::Route HttpRouter::Find(const HttpRequest& request) const {
  // HEAD is looked up as GET, so a path that should answer HEAD needs its route added under GET.
  const std::string method = request.method == "HEAD" ? "GET" : request.method;
  const auto it = routes_.find({method, request.path});
  if (it != routes_.end()) return it->second;
  if (fallback_.handler) return fallback_;
  std::string allow;
  // Gathers the methods this path does have, in the map's sorted order: routes for POST and GET
  // give "GET, HEAD, POST". An empty result means the path is unknown, which makes the answer a
  // 404.
  for (const auto& [key, route] : routes_) {
    if (key.second != request.path) continue;
    allow += (allow.empty() ? "" : ", ") + key.first;
    if (key.first == "GET") allow += ", HEAD";
  }
  Route builtin;
  // Captures allow by value because the handler runs after Find has returned.
  builtin.handler = [allow](const HttpRequest&, HttpResponse* response) {
    response->status = allow.empty() ? 404 : 405;
    if (!allow.empty()) response->SetHeader("Allow", allow);
    response->SetContent(allow.empty() ? "Not Found\n" : "Method Not Allowed\n", "text/plain");
  };
  return builtin;
}

// HttpService::Start asks this to decide whether to create the thread pool, so worker routes must
// be in place by then.
bool HttpRouter::UsesWorkers() const {
  if (fallback_.handler && fallback_.run == HttpRun::kOnWorker) return true;
  for (const auto& entry : routes_) {
    if (entry.second.run == HttpRun::kOnWorker) return true;
  }
  return false;
}

std::string HttpDate(int64_t unix_seconds) {
  const std::time_t time = static_cast<std::time_t>(unix_seconds);
  std::tm utc;
  // The _r form fills the caller's own struct, so handlers on several worker threads can format
  // dates at once.
  gmtime_r(&time, &utc);
  char text[64];
  std::strftime(text, sizeof(text), "%a, %d %b %Y %H:%M:%S GMT", &utc);
  return text;
}

bool ParseHttpDate(const std::string& text, int64_t* unix_seconds) {
  std::tm utc{};
  const char* end = strptime(text.c_str(), "%a, %d %b %Y %H:%M:%S GMT", &utc);
  // Text left after "GMT" is refused, and on failure *unix_seconds is left unchanged.
  if (end == nullptr || *end != '\0') return false;
  *unix_seconds = static_cast<int64_t>(timegm(&utc));
  return true;
}

}  // namespace casino_ops
