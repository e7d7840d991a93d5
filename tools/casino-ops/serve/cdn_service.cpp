#include "cdn_service.h"
#include "library/ascii.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <map>

namespace casino_ops {
namespace {

std::string RealPath(const std::string& path) {
  char resolved[PATH_MAX];
  if (::realpath(path.c_str(), resolved) == nullptr) return {};
  return resolved;
}

// True when the tag list of If-None-Match names `tag` (or is "*"). Weak
// comparison, as RFC 9110 asks for If-None-Match.
bool TagListMatches(const std::string& list, const std::string& tag) {
  size_t position = 0;
  while (position < list.size()) {
    size_t end = list.find(',', position);
    if (end == std::string::npos) end = list.size();
    std::string item = list.substr(position, end - position);
    const size_t first = item.find_first_not_of(" \t");
    const size_t last = item.find_last_not_of(" \t");
    item = first == std::string::npos ? std::string() : item.substr(first, last - first + 1);
    if (item.rfind("W/", 0) == 0) item = item.substr(2);
    if (item == "*" || item == tag) return true;
    position = end + 1;
  }
  return false;
}

// An open file for one answer, shared by the content provider's calls.
class OpenFile {
 public:
  explicit OpenFile(const std::string& path) : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {}
  ~OpenFile() {
    if (fd_ >= 0) ::close(fd_);
  }
  OpenFile(const OpenFile&) = delete;
  OpenFile& operator=(const OpenFile&) = delete;
  int fd() const { return fd_; }

 private:
  int fd_;
};

void Count(ServeStats& stats, int status, uint64_t bytes) {
  ++stats.cdn_requests;
  if (status == 200 || status == 206) {
    ++stats.cdn_ok;
    stats.cdn_bytes += bytes;
  } else if (status == 304) {
    ++stats.cdn_not_modified;
  } else {
    ++stats.cdn_refused;
  }
}

void Refuse(httplib::Response& response, int status) {
  response.status = status;
  const char* text = status == 400   ? "Bad Request\n"
                     : status == 404 ? "Not Found\n"
                     : status == 405 ? "Method Not Allowed\n"
                                     : "Error\n";
  response.set_content(text, "text/plain");
}

void ServeFile(const httplib::Request& request, httplib::Response& response,
               const std::string& root, ServeContext& context) {
  const std::string what = request.method + " " + request.target;
  const std::string client = request.remote_addr + ":" + std::to_string(request.remote_port);
  auto finish = [&](int status, uint64_t bytes) {
    Count(*context.stats, status, bytes);
    context.log.Line(
        "cdn", client,
        what + " -> " + std::to_string(status) + (bytes > 0 ? " " + std::to_string(bytes) : ""));
  };
  int lookup = 0;
  const std::string path = CdnFileForTarget(root, request.target, &lookup);
  if (path.empty()) {
    Refuse(response, lookup);
    return finish(lookup, 0);
  }
  auto file = std::make_shared<OpenFile>(path);
  struct stat info {};
  if (file->fd() < 0 || ::fstat(file->fd(), &info) != 0 || !S_ISREG(info.st_mode)) {
    Refuse(response, 404);
    return finish(404, 0);
  }
  const uint64_t size = static_cast<uint64_t>(info.st_size);
  const int64_t modified_ns =
      static_cast<int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
  char tag[64];
  std::snprintf(tag, sizeof(tag), "\"%llx-%llx\"", static_cast<unsigned long long>(size),
                static_cast<unsigned long long>(modified_ns));
  response.set_header("ETag", tag);
  response.set_header("Last-Modified", HttpDate(info.st_mtim.tv_sec));
  response.set_header("Accept-Ranges", "bytes");
  bool not_modified = false;
  if (request.has_header("If-None-Match")) {
    not_modified = TagListMatches(request.get_header_value("If-None-Match"), tag);
  } else if (request.has_header("If-Modified-Since")) {
    int64_t since = 0;
    not_modified = ParseHttpDate(request.get_header_value("If-Modified-Since"), &since) &&
                   info.st_mtim.tv_sec <= since;
  }
  if (not_modified) {
    response.status = 304;
    return finish(304, 0);
  }
  // A range guarded by a validator that no longer names this file is ignored:
  // the client's partial copy is of another version, so it gets the whole file
  // (RFC 9110 13.1.5; a date must match exactly, an ETag strongly).
  if (!request.ranges.empty() && request.has_header("If-Range")) {
    const std::string guard = request.get_header_value("If-Range");
    int64_t date = 0;
    const bool current =
        guard.rfind("W/", 0) != 0 &&
        (guard == tag || (ParseHttpDate(guard, &date) && date == info.st_mtim.tv_sec &&
                          guard == HttpDate(info.st_mtim.tv_sec)));
    if (!current) const_cast<httplib::Request&>(request).ranges.clear();
  }
  // Several ranges: the library's multipart answer states a total length of 0
  // for provided content, which a client would take as a corrupt file. A full
  // answer is always allowed instead (RFC 9110 14.2).
  if (request.ranges.size() > 1) const_cast<httplib::Request&>(request).ranges.clear();
  // An end beyond the file means the file's end (RFC 9110 14.1.2): the answer
  // never promises more bytes than the file has.
  for (auto& range : const_cast<httplib::Request&>(request).ranges) {
    if (range.first >= 0 && size > 0 &&
        (range.second < 0 || static_cast<uint64_t>(range.second) >= size)) {
      range.second = static_cast<ssize_t>(size - 1);
    }
  }
  // Ranges the library cannot satisfy: answer 416 ourselves (it would send the
  // whole file).
  for (const auto& range : request.ranges) {
    const bool from_end = range.first < 0;
    const bool inside = from_end ? range.second > 0 && size > 0
                                 : static_cast<uint64_t>(range.first) < size &&
                                       (range.second < 0 || range.second >= range.first);
    if (!inside) {
      response.status = 416;
      response.set_header("Content-Range", "bytes */" + std::to_string(size));
      return finish(416, 0);
    }
  }
  response.status = request.ranges.empty() ? 200 : 206;
  if (size == 0) {
    // The library takes a provider of length 0 for one of unknown length: the
    // answer would carry no length and never end. An empty body is an answer of
    // its own.
    response.set_content(std::string(), CdnContentType(path));
    return finish(response.status, 0);
  }
  response.set_content_provider(static_cast<size_t>(size), CdnContentType(path),
                                [file](size_t offset, size_t length, httplib::DataSink& sink) {
                                  char buffer[64 * 1024];
                                  while (length > 0) {
                                    const ssize_t got = ::pread(file->fd(), buffer,
                                                                std::min(length, sizeof(buffer)),
                                                                static_cast<off_t>(offset));
                                    // A file that shrank under us cannot keep the promised length:
                                    // end the connection rather than send short.
                                    if (got <= 0) return false;
                                    if (!sink.write(buffer, static_cast<size_t>(got))) return false;
                                    offset += static_cast<size_t>(got);
                                    length -= static_cast<size_t>(got);
                                  }
                                  return true;
                                });
  // The counters and the log hold what is sent: a range's bytes, nothing for HEAD.
  uint64_t sent = size;
  if (request.method == "HEAD") {
    sent = 0;
  } else if (!request.ranges.empty()) {
    const auto& range = request.ranges.front();
    sent = range.first < 0 ? std::min<uint64_t>(static_cast<uint64_t>(range.second), size)
                           : static_cast<uint64_t>(range.second - range.first + 1);
  }
  finish(response.status, sent);
}

}  // namespace

std::string CdnContentType(const std::string& path) {
  const size_t dot = path.rfind('.');
  const std::string extension =
      dot == std::string::npos ? "" : Library::LowerAscii(path.substr(dot));
  static const std::map<std::string, std::string> kTypes = {
      {".ini", "text/plain"},     {".crc", "text/plain"},
      {".txt", "text/plain"},     {".zip", "application/zip"},
      {".html", "text/html"},     {".css", "text/css"},
      {".js", "text/javascript"}, {".svg", "image/svg+xml"},
      {".png", "image/png"},      {".exe", "application/vnd.microsoft.portable-executable"},
  };
  const auto it = kTypes.find(extension);
  return it == kTypes.end() ? "application/octet-stream" : it->second;
}

std::string CdnFileForTarget(const std::string& root, const std::string& target, int* status) {
  *status = 400;
  if (target.empty() || target[0] != '/') return {};
  const std::string raw = target.substr(0, target.find_first_of("?#"));
  std::string decoded;
  for (size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] == '%') {
      if (i + 2 >= raw.size() || Library::HexDigitValue(raw[i + 1]) < 0 ||
          Library::HexDigitValue(raw[i + 2]) < 0)
        return {};
      decoded.push_back(static_cast<char>(Library::HexDigitValue(raw[i + 1]) * 16 +
                                          Library::HexDigitValue(raw[i + 2])));
      i += 2;
    } else {
      decoded.push_back(raw[i]);
    }
  }
  if (decoded.find('\0') != std::string::npos || decoded.find('\\') != std::string::npos) {
    return {};
  }
  // Every segment must be a plain name: no "..", no ".", no empty segment inside.
  size_t start = 1;
  while (start <= decoded.size()) {
    size_t end = decoded.find('/', start);
    if (end == std::string::npos) end = decoded.size();
    const std::string segment = decoded.substr(start, end - start);
    if (segment == "." || segment == "..") return {};
    if (segment.empty() && end != decoded.size()) return {};
    start = end + 1;
  }
  *status = 404;
  const std::string path = root + decoded;
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return {};
  // A symbolic link inside the tree may point anywhere: the file it reaches
  // must still be below the root.
  const std::string real_root = RealPath(root);
  const std::string real_path = RealPath(path);
  if (real_root.empty() || real_path.size() <= real_root.size() ||
      real_path.compare(0, real_root.size(), real_root) != 0 ||
      (real_root != "/" && real_path[real_root.size()] != '/')) {
    return {};
  }
  *status = 200;
  return path;
}

void AddCdnHandlers(httplib::Server& server, const std::string& root, ServeContext& context) {
  // httplib routes HEAD to the GET handlers and drops the body itself.
  server.Get(".*", [root, &context](const httplib::Request& request, httplib::Response& response) {
    ServeFile(request, response, root, context);
  });
  const auto not_allowed = [&context](const httplib::Request& request,
                                      httplib::Response& response) {
    Refuse(response, 405);
    response.set_header("Allow", "GET, HEAD");
    Count(*context.stats, 405, 0);
    context.log.Line("cdn", request.remote_addr + ":" + std::to_string(request.remote_port),
                     request.method + " " + request.target + " -> 405");
  };
  server.Post(".*", not_allowed);
  server.Put(".*", not_allowed);
  server.Patch(".*", not_allowed);
  server.Delete(".*", not_allowed);
  server.Options(".*", not_allowed);
}

namespace {

// The CDN service refuses to start on a cdn_root that is not a folder: it would
// answer 404 to every request while looking healthy.
class CdnService : public HttpService {
 public:
  CdnService(ServeContext& context, int port, const HttpLimits& limits, std::string root)
      : HttpService(context, "cdn", port, limits), root_(std::move(root)) {}

  bool Start(std::string* error) override {
    struct stat info {};
    if (::stat(root_.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
      *error = "cdn: cdn_root " + root_ + " is not a folder";
      return false;
    }
    return HttpService::Start(error);
  }

 private:
  std::string root_;
};

}  // namespace

std::vector<std::unique_ptr<Service>> MakeCdnServices(ServeContext& context) {
  std::vector<std::unique_ptr<Service>> services;
  std::map<int, bool> taken;
  for (const CasinoConfig& casino : context.casinos) {
    if (casino.cdn_root.empty()) continue;
    if (casino.cdn_port != 0 && taken[casino.cdn_port]) continue;
    taken[casino.cdn_port] = true;
    // An installer fetches thousands of files over a few kept-alive
    // connections; deployed servers allow about a thousand requests on one.
    HttpLimits limits;
    limits.keep_alive_requests = kCdnKeepAliveRequests;
    auto service = std::make_unique<CdnService>(context, casino.cdn_port, limits, casino.cdn_root);
    AddCdnHandlers(service->server(), casino.cdn_root, context);
    services.push_back(std::move(service));
  }
  return services;
}

}  // namespace casino_ops
