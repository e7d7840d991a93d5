#include "cdn_service.h"
#include "library/ascii.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>

namespace casino_ops {
namespace {

std::shared_ptr<OpenFile> OpenBelowRoot(const std::string& root, const std::string& target,
                                        int* status);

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

void Refuse(HttpResponse* response, int status) {
  response->status = status;
  const char* text = status == 400   ? "Bad Request\n"
                     : status == 404 ? "Not Found\n"
                     : status == 405 ? "Method Not Allowed\n"
                                     : "Error\n";
  response->SetContent(text, "text/plain");
}

void ServeFile(const HttpRequest& request, HttpResponse* response, const std::string& root,
               ServeContext& context) {
  const std::string what = request.method + " " + request.target;
  auto finish = [&](int status, uint64_t bytes) {
    Count(*context.stats, status, bytes);
    context.log.Line(
        "cdn", request.client(),
        what + " -> " + std::to_string(status) + (bytes > 0 ? " " + std::to_string(bytes) : ""));
  };
  int lookup = 0;
  struct stat info {};
  std::shared_ptr<OpenFile> file = CdnOpenTarget(root, request.target, &info, &lookup);
  if (!file) {
    Refuse(response, lookup);
    return finish(lookup, 0);
  }
  const std::string path = CdnDecodeTarget(request.target, &lookup);
  const uint64_t size = static_cast<uint64_t>(info.st_size);
  const int64_t modified_ns =
      static_cast<int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
  char tag[64];
  std::snprintf(tag, sizeof(tag), "\"%llx-%llx\"", static_cast<unsigned long long>(size),
                static_cast<unsigned long long>(modified_ns));
  response->SetHeader("ETag", tag);
  response->SetHeader("Last-Modified", HttpDate(info.st_mtim.tv_sec));
  response->SetHeader("Accept-Ranges", "bytes");
  bool not_modified = false;
  if (request.has_header("If-None-Match")) {
    not_modified = TagListMatches(request.header("If-None-Match"), tag);
  } else if (request.has_header("If-Modified-Since")) {
    int64_t since = 0;
    not_modified =
        ParseHttpDate(request.header("If-Modified-Since"), &since) && info.st_mtim.tv_sec <= since;
  }
  if (not_modified) {
    response->status = 304;
    return finish(304, 0);
  }
  // A range guarded by a validator that no longer names this file is ignored:
  // the client's partial copy is of another version, so it gets the whole file
  // (RFC 9110 13.1.5; a date must match exactly, an ETag strongly).
  bool use_range = request.has_header("Range");
  if (use_range && request.has_header("If-Range")) {
    const std::string guard = request.header("If-Range");
    int64_t date = 0;
    use_range = guard.rfind("W/", 0) != 0 &&
                (guard == tag || (ParseHttpDate(guard, &date) && date == info.st_mtim.tv_sec &&
                                  guard == HttpDate(info.st_mtim.tv_sec)));
  }
  const ByteRange range = use_range ? ParseByteRange(request.header("Range"), size) : ByteRange{};
  const std::string type = CdnContentType(path);
  if (range.kind == ByteRange::kUnsatisfiable) {
    response->status = 416;
    response->SetHeader("Content-Range", "bytes */" + std::to_string(size));
    response->SetContent(std::string(), type);
    return finish(416, 0);
  }
  uint64_t first = 0;
  uint64_t length = size;
  response->status = 200;
  if (range.kind == ByteRange::kPart) {
    response->status = 206;
    first = range.first;
    length = range.last - range.first + 1;
    response->SetHeader("Content-Range", "bytes " + std::to_string(range.first) + "-" +
                                             std::to_string(range.last) + "/" +
                                             std::to_string(size));
  }
  response->SetFile(std::move(file), first, length, type);
  // The counters and the log hold what is sent: a range's bytes, nothing for HEAD.
  finish(response->status, request.method == "HEAD" ? 0 : length);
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
  const std::string decoded = CdnDecodeTarget(target, status);
  if (decoded.empty()) return {};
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

std::shared_ptr<OpenFile> CdnOpenTarget(const std::string& root, const std::string& target,
                                        struct stat* info, int* status) {
  std::shared_ptr<OpenFile> file = OpenBelowRoot(root, target, status);
  if (!file) return nullptr;
  if (file->fd() < 0 || ::fstat(file->fd(), info) != 0 || !S_ISREG(info->st_mode)) {
    *status = 404;
    return nullptr;
  }
  return file;
}

namespace {

std::shared_ptr<OpenFile> OpenBelowRoot(const std::string& root, const std::string& target,
                                        int* status) {
  const std::string decoded = CdnDecodeTarget(target, status);
  if (decoded.empty()) return nullptr;
  *status = 404;
  // The kernel keeps the walk below the root (RESOLVE_BENEATH): a file reached
  // so is below it, with no path resolved here. A symbolic link it will not
  // follow (an absolute one, one climbing out lexically) may still lead
  // inside: CdnFileForTarget decides those by the real paths.
  const int root_fd = ::open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (root_fd < 0) return nullptr;
  open_how how{};
  how.flags = O_RDONLY | O_CLOEXEC;
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
  const long fd = ::syscall(SYS_openat2, root_fd, decoded.c_str() + 1, &how, sizeof(how));
  const int open_error = errno;
  ::close(root_fd);
  if (fd >= 0) {
    *status = 200;
    return std::make_shared<OpenFile>(static_cast<int>(fd));
  }
  // ENOSYS, or EPERM from a container's system-call filter: a kernel or sandbox
  // without openat2 gets the same answers by the real paths.
  if (open_error != EXDEV && open_error != ELOOP && open_error != ENOSYS && open_error != EPERM) {
    return nullptr;
  }
  const std::string path = CdnFileForTarget(root, target, status);
  if (path.empty()) return nullptr;
  return std::make_shared<OpenFile>(path);
}

}  // namespace

std::string CdnDecodeTarget(const std::string& target, int* status) {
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
  *status = 200;
  return decoded;
}

ByteRange ParseByteRange(const std::string& header, uint64_t size) {
  ByteRange whole;  // kWhole: the header is ignored
  std::string text;
  for (const char c : header) {
    if (c != ' ' && c != '\t') text.push_back(c);
  }
  if (text.size() < 6 || Library::LowerAscii(text.substr(0, 6)) != "bytes=") return whole;
  const std::string ranges = text.substr(6);
  // Several ranges: a full answer is always allowed instead (RFC 9110 14.2).
  if (ranges.find(',') != std::string::npos) return whole;
  const size_t dash = ranges.find('-');
  if (dash == std::string::npos) return whole;
  auto number = [](const std::string& digits, uint64_t* value) {
    if (digits.empty() || digits.size() > 19) return false;
    *value = 0;
    for (const char c : digits) {
      if (c < '0' || c > '9') return false;
      *value = *value * 10 + static_cast<uint64_t>(c - '0');
    }
    return true;
  };
  const std::string from = ranges.substr(0, dash);
  const std::string to = ranges.substr(dash + 1);
  ByteRange range;
  if (from.empty()) {  // "-n": the last n bytes
    uint64_t count = 0;
    if (!number(to, &count)) return whole;
    if (count == 0 || size == 0) return {ByteRange::kUnsatisfiable, 0, 0};
    range.first = count >= size ? 0 : size - count;
    range.last = size - 1;
  } else {
    uint64_t first = 0;
    uint64_t last = UINT64_MAX;
    if (!number(from, &first) || (!to.empty() && !number(to, &last))) return whole;
    if (last < first) return whole;  // not a valid range: ignored
    if (first >= size) return {ByteRange::kUnsatisfiable, 0, 0};
    range.first = first;
    // An end beyond the file means the file's end (RFC 9110 14.1.2).
    range.last = std::min(last, size - 1);
  }
  range.kind = ByteRange::kPart;
  return range;
}

void AddCdnHandlers(HttpRouter& router, const std::string& root, ServeContext& context) {
  router.SetFallback([root, &context](const HttpRequest& request, HttpResponse* response) {
    if (request.method == "GET" || request.method == "HEAD") {
      ServeFile(request, response, root, context);
      return;
    }
    Refuse(response, 405);
    response->SetHeader("Allow", "GET, HEAD");
    Count(*context.stats, 405, 0);
    context.log.Line("cdn", request.client(), request.method + " " + request.target + " -> 405");
  });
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

HttpLimits CdnHttpLimits() {
  HttpLimits limits;
  limits.connections = {kCdnMaxConnections, kCdnMaxPerAddress};
  limits.keep_alive_requests = kCdnKeepAliveRequests;
  return limits;
}

std::vector<std::unique_ptr<Service>> MakeCdnServices(ServeContext& context) {
  std::vector<std::unique_ptr<Service>> services;
  std::map<int, bool> taken;
  for (const CasinoConfig& casino : context.casinos) {
    if (casino.cdn_root.empty()) continue;
    if (casino.cdn_port != 0 && taken[casino.cdn_port]) continue;
    taken[casino.cdn_port] = true;
    // An installer fetches thousands of files over a few kept-alive
    // connections; deployed servers allow about a thousand requests on one.
    auto service =
        std::make_unique<CdnService>(context, casino.cdn_port, CdnHttpLimits(), casino.cdn_root);
    AddCdnHandlers(service->router(), casino.cdn_root, context);
    services.push_back(std::move(service));
  }
  return services;
}

}  // namespace casino_ops
