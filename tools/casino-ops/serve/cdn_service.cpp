#include "cdn_service.h"

#include <sys/stat.h>

#include <fstream>
#include <map>

namespace casino_ops {
namespace {

constexpr size_t kMaxHeaderBytes = 8192;
constexpr int kIdleSeconds = 30;
constexpr size_t kChunkBytes = 256 * 1024;

std::string Lower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

std::string Trim(const std::string& text) {
  const size_t first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

const char* StatusText(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 400:
      return "Bad Request";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 431:
      return "Request Header Fields Too Large";
    case 505:
      return "HTTP Version Not Supported";
    default:
      return "Internal Server Error";
  }
}

std::string ContentType(const std::string& path) {
  const size_t dot = path.rfind('.');
  const std::string extension = dot == std::string::npos ? "" : Lower(path.substr(dot));
  if (extension == ".ini" || extension == ".crc" || extension == ".txt") return "text/plain";
  if (extension == ".zip") return "application/zip";
  return "application/octet-stream";
}

struct ParsedRequest {
  std::string method;
  std::string target;
  std::string version;
  std::map<std::string, std::string> headers;  // names in lower case
};

// Parses the header block; 0 when usable, else the status to answer.
int ParseRequest(const std::string& header, ParsedRequest* request) {
  size_t line_end = header.find("\r\n");
  const std::string line = header.substr(0, line_end);
  const size_t first = line.find(' ');
  const size_t second = first == std::string::npos ? first : line.find(' ', first + 1);
  if (second == std::string::npos || line.find(' ', second + 1) != std::string::npos) return 400;
  request->method = line.substr(0, first);
  request->target = line.substr(first + 1, second - first - 1);
  request->version = line.substr(second + 1);
  if (request->version.compare(0, 5, "HTTP/") != 0) return 400;
  if (request->version != "HTTP/1.1" && request->version != "HTTP/1.0") return 505;
  size_t position = line_end + 2;
  while (position < header.size()) {
    line_end = header.find("\r\n", position);
    if (line_end == std::string::npos || line_end == position) break;
    const std::string field = header.substr(position, line_end - position);
    const size_t colon = field.find(':');
    if (colon == std::string::npos || colon == 0) return 400;
    request->headers[Lower(field.substr(0, colon))] = Trim(field.substr(colon + 1));
    position = line_end + 2;
  }
  return 0;
}

struct CdnShared {
  std::string root;
  RequestLog& log;
};

class CdnSession : public std::enable_shared_from_this<CdnSession> {
 public:
  CdnSession(asio::ip::tcp::socket socket, CdnShared& shared)
      : socket_(std::move(socket)), timer_(socket_.get_executor()), shared_(shared) {
    asio::error_code ignored;
    const auto peer = socket_.remote_endpoint(ignored);
    client_ = peer.address().to_string(ignored) + ":" + std::to_string(peer.port());
  }

  void Start() { NextRequest(); }

 private:
  void NextRequest() {
    auto self = shared_from_this();
    timer_.expires_after(std::chrono::seconds(kIdleSeconds));
    timer_.async_wait([self](const asio::error_code& error) {
      if (!error) self->Shut();
    });
    Progress();
  }

  void Read() {
    auto self = shared_from_this();
    socket_.async_read_some(asio::buffer(chunk_), [self](const asio::error_code& error, size_t n) {
      if (error) {
        self->timer_.cancel();
        return;
      }
      self->data_.append(self->chunk_, n);
      self->Progress();
    });
  }

  void Progress() {
    const size_t end = data_.find("\r\n\r\n");
    if (end == std::string::npos) {
      if (data_.size() > kMaxHeaderBytes) return Answer(431, "header too long", false);
      return Read();
    }
    if (end + 4 > kMaxHeaderBytes) return Answer(431, "header too long", false);
    timer_.cancel();
    head_ = false;
    const std::string header = data_.substr(0, end + 4);
    data_.erase(0, end + 4);
    ParsedRequest request;
    const int status = ParseRequest(header, &request);
    if (status != 0) return Answer(status, "rejected request line or header", false);
    const std::string what = request.method + " " + request.target;
    const auto connection = request.headers.find("connection");
    const std::string connection_value =
        connection == request.headers.end() ? "" : Lower(connection->second);
    keep_alive_ = request.version == "HTTP/1.1" ? connection_value != "close"
                                                : connection_value == "keep-alive";
    const auto length = request.headers.find("content-length");
    if (request.headers.count("transfer-encoding") != 0 ||
        (length != request.headers.end() && length->second != "0")) {
      return Answer(400, what + " with a body", false);
    }
    head_ = request.method == "HEAD";
    if (request.method != "GET" && !head_) return Answer(405, what, keep_alive_);
    int lookup = 0;
    const std::string path = CdnFileForTarget(shared_.root, request.target, &lookup);
    if (path.empty()) return Answer(lookup, what, keep_alive_);
    file_.open(path, std::ios::binary);
    struct stat info {};
    if (!file_ || ::stat(path.c_str(), &info) != 0) {
      file_.close();
      return Answer(404, what, keep_alive_);
    }
    remaining_ = static_cast<uint64_t>(info.st_size);
    shared_.log.Line("cdn", client_, what + " -> 200 " + std::to_string(remaining_));
    std::string response = "HTTP/1.1 200 OK\r\nContent-Type: " + ContentType(path) +
                           "\r\nContent-Length: " + std::to_string(remaining_) + "\r\n" +
                           (keep_alive_ ? "" : "Connection: close\r\n") + "\r\n";
    if (head_) {
      file_.close();
      remaining_ = 0;
    }
    Send(std::move(response));
  }

  // Writes `prefix` and then the rest of the open file, chunk by chunk.
  void Send(std::string prefix) {
    buffer_ = std::move(prefix);
    if (remaining_ > 0) {
      const size_t want = static_cast<size_t>(
          std::min<uint64_t>(remaining_, kChunkBytes - std::min(buffer_.size(), kChunkBytes / 2)));
      const size_t start = buffer_.size();
      buffer_.resize(start + want);
      file_.read(&buffer_[start], static_cast<std::streamsize>(want));
      const size_t got = static_cast<size_t>(file_.gcount());
      buffer_.resize(start + got);
      if (got == 0) {
        // The file shrank under us: the promised length cannot be kept.
        shared_.log.Line("cdn", client_, "file ended early; closing");
        return Shut();
      }
      remaining_ -= got;
    }
    auto self = shared_from_this();
    asio::async_write(socket_, asio::buffer(buffer_),
                      [self](const asio::error_code& error, size_t) {
                        if (error) return self->Shut();
                        if (self->remaining_ > 0) return self->Send(std::string());
                        self->file_.close();
                        if (!self->keep_alive_) return self->Shut();
                        self->NextRequest();
                      });
  }

  void Answer(int status, const std::string& what, bool keep_alive) {
    shared_.log.Line("cdn", client_, what + " -> " + std::to_string(status));
    keep_alive_ = keep_alive;
    const std::string body = head_ ? std::string() : std::string(StatusText(status)) + "\n";
    const size_t length = std::string(StatusText(status)).size() + 1;
    std::string response =
        "HTTP/1.1 " + std::to_string(status) + " " + StatusText(status) +
        "\r\nContent-Type: text/plain\r\nContent-Length: " + std::to_string(length) + "\r\n" +
        (status == 405 ? "Allow: GET, HEAD\r\n" : "") +
        (keep_alive ? "" : "Connection: close\r\n") + "\r\n" + body;
    remaining_ = 0;
    Send(std::move(response));
  }

  void Shut() { ShutConnection(socket_, timer_); }

  asio::ip::tcp::socket socket_;
  asio::steady_timer timer_;
  CdnShared& shared_;
  std::string client_;
  char chunk_[4096];
  std::string data_;
  std::string buffer_;
  std::ifstream file_;
  uint64_t remaining_ = 0;
  bool keep_alive_ = true;
  bool head_ = false;
};

class CdnService : public TcpService {
 public:
  CdnService(ServeContext& context, int port, std::string root)
      : TcpService(context, "cdn", port), shared_{std::move(root), context.log} {}

 private:
  void OnAccept(asio::ip::tcp::socket socket) override {
    asio::error_code ignored;
    socket.set_option(asio::ip::tcp::no_delay(true), ignored);
    std::make_shared<CdnSession>(std::move(socket), shared_)->Start();
  }

  CdnShared shared_;
};

}  // namespace

std::string CdnFileForTarget(const std::string& root, const std::string& target, int* status) {
  *status = 400;
  if (target.empty() || target[0] != '/') return {};
  const std::string raw = target.substr(0, target.find_first_of("?#"));
  std::string decoded;
  for (size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] == '%') {
      if (i + 2 >= raw.size() || HexValue(raw[i + 1]) < 0 || HexValue(raw[i + 2]) < 0) return {};
      decoded.push_back(static_cast<char>(HexValue(raw[i + 1]) * 16 + HexValue(raw[i + 2])));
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
  *status = 200;
  return path;
}

std::vector<std::unique_ptr<Service>> MakeCdnServices(ServeContext& context) {
  std::vector<std::unique_ptr<Service>> services;
  std::map<int, bool> taken;
  for (const CasinoConfig& casino : context.casinos) {
    if (casino.cdn_root.empty()) continue;
    if (casino.cdn_port != 0 && taken[casino.cdn_port]) continue;
    taken[casino.cdn_port] = true;
    services.push_back(std::make_unique<CdnService>(context, casino.cdn_port, casino.cdn_root));
  }
  return services;
}

}  // namespace casino_ops
