#include "report_receiver.h"

#include <fstream>

namespace casino_ops {
namespace {

constexpr size_t kMaxHeaderBytes = 8192;
constexpr size_t kMaxBodyBytes = 65536;
constexpr int kRequestTimeoutSeconds = 10;
constexpr char kReportPath[] = "/downloadfail.asp";

std::string Lower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

std::string StatusText(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 400:
      return "Bad Request";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 411:
      return "Length Required";
    case 413:
      return "Payload Too Large";
    default:
      return "Error";
  }
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string FormDecode(const std::string& text) {
  std::string result;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '+') {
      result.push_back(' ');
    } else if (text[i] == '%' && i + 2 < text.size() && HexValue(text[i + 1]) >= 0 &&
               HexValue(text[i + 2]) >= 0) {
      result.push_back(static_cast<char>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2])));
      i += 2;
    } else {
      result.push_back(text[i]);
    }
  }
  return result;
}

struct ReceiverShared {
  std::vector<CasinoConfig> casinos;
  RequestLog& log;
  ReportOptions options;
  int dump_count = 0;
};

class ReportSession : public std::enable_shared_from_this<ReportSession> {
 public:
  ReportSession(asio::ip::tcp::socket socket, ReceiverShared& shared)
      : socket_(std::move(socket)), timer_(socket_.get_executor()), shared_(shared) {
    asio::error_code ignored;
    const auto peer = socket_.remote_endpoint(ignored);
    client_address_ = peer.address().to_string(ignored);
    client_ = client_address_ + ":" + std::to_string(peer.port());
  }

  void Start() {
    auto self = shared_from_this();
    timer_.expires_after(std::chrono::seconds(kRequestTimeoutSeconds));
    timer_.async_wait([self](const asio::error_code& error) {
      if (!error) {
        self->shared_.log.Line("report", self->client_, "no complete request in time; dropped");
        self->Shut();
      }
    });
    Read();
  }

 private:
  void Read() {
    auto self = shared_from_this();
    socket_.async_read_some(asio::buffer(chunk_), [self](const asio::error_code& error, size_t n) {
      if (error) {
        if (error != asio::error::operation_aborted) {
          self->shared_.log.Line("report", self->client_, "closed before a complete request");
        }
        self->timer_.cancel();
        return;
      }
      self->data_.append(self->chunk_, n);
      self->Progress();
    });
  }

  void Progress() {
    if (header_size_ == 0) {
      const size_t end = data_.find("\r\n\r\n");
      if (end == std::string::npos) {
        if (data_.size() > kMaxHeaderBytes) return Respond(400, "header too long");
        return Read();
      }
      header_size_ = end + 4;
      const int status = ParseHttpHeader(data_.substr(0, header_size_), &request_, &body_size_);
      if (status != 0) return Respond(status, "rejected header");
    }
    if (data_.size() < header_size_ + body_size_) return Read();
    Dump();
    if (request_.method != "POST") return Respond(405, request_.method + " " + request_.path);
    if (request_.path != kReportPath) return Respond(404, "POST " + request_.path);
    Record(data_.substr(header_size_, body_size_));
  }

  void Dump() {
    if (shared_.options.dump_folder.empty()) return;
    const std::string path =
        shared_.options.dump_folder + "/report-" + std::to_string(++shared_.dump_count) + ".http";
    std::ofstream file(path, std::ios::binary);
    file.write(data_.data(), static_cast<std::streamsize>(header_size_ + body_size_));
  }

  void Record(const std::string& body) {
    const auto form = ParseForm(body);
    const auto field = [&form](const char* key) {
      const auto it = form.find(key);
      return it == form.end() ? std::string() : it->second;
    };
    const std::string casino = field("casino");
    const std::string state = field("state");
    const CasinoConfig* target = &shared_.casinos.front();
    for (const CasinoConfig& candidate : shared_.casinos) {
      if (candidate.name == casino) target = &candidate;
    }
    std::ofstream log(target->report_log, std::ios::app);
    log << UtcTimestamp() << '\t' << client_address_ << '\t' << Printable(casino) << '\t'
        << Printable(state) << '\n';
    Respond(log ? 200 : 500, "report casino=\"" + casino + "\" state=\"" + state + "\"" +
                                 (log ? "" : " (report log not writable)"));
  }

  void Respond(int status, const std::string& what) {
    shared_.log.Line("report", client_, what + " -> " + std::to_string(status));
    const std::string text = status == 200 ? "OK" : StatusText(status);
    response_ = "HTTP/1.1 " + std::to_string(status) + " " + StatusText(status) +
                "\r\nContent-Type: text/plain\r\nContent-Length: " + std::to_string(text.size()) +
                "\r\nConnection: close\r\n\r\n" + text;
    auto self = shared_from_this();
    asio::async_write(socket_, asio::buffer(response_),
                      [self](const asio::error_code&, size_t) { self->Shut(); });
  }

  void Shut() { ShutConnection(socket_, timer_); }

  asio::ip::tcp::socket socket_;
  asio::steady_timer timer_;
  ReceiverShared& shared_;
  std::string client_address_;
  std::string client_;
  char chunk_[2048];
  std::string data_;
  size_t header_size_ = 0;
  size_t body_size_ = 0;
  HttpRequest request_;
  std::string response_;
};

class ReportReceiver : public TcpService {
 public:
  ReportReceiver(ServeContext& context, int port, std::vector<CasinoConfig> casinos,
                 const ReportOptions& options)
      : TcpService(context, "report", port), shared_{std::move(casinos), context.log, options} {}

 private:
  void OnAccept(asio::ip::tcp::socket socket) override {
    std::make_shared<ReportSession>(std::move(socket), shared_)->Start();
  }

  ReceiverShared shared_;
};

}  // namespace

int ParseHttpHeader(const std::string& header, HttpRequest* request, size_t* content_length) {
  // Strict line endings: every LF must follow a CR.
  for (size_t i = 0; i < header.size(); ++i) {
    if (header[i] == '\n' && (i == 0 || header[i - 1] != '\r')) return 400;
    if (header[i] == '\r' && (i + 1 >= header.size() || header[i + 1] != '\n')) return 400;
  }
  size_t line_end = header.find("\r\n");
  const std::string request_line = header.substr(0, line_end);
  const size_t first_space = request_line.find(' ');
  const size_t second_space = request_line.find(' ', first_space + 1);
  if (first_space == std::string::npos || second_space == std::string::npos) return 400;
  const std::string version = request_line.substr(second_space + 1);
  if (version != "HTTP/1.1" && version != "HTTP/1.0") return 400;
  request->method = request_line.substr(0, first_space);
  request->path = request_line.substr(first_space + 1, second_space - first_space - 1);
  size_t position = line_end + 2;
  while (position < header.size()) {
    line_end = header.find("\r\n", position);
    if (line_end == position) break;  // the empty line
    const std::string line = header.substr(position, line_end - position);
    const size_t colon = line.find(':');
    if (colon == std::string::npos || colon == 0) return 400;
    std::string value = line.substr(colon + 1);
    const size_t begin = value.find_first_not_of(" \t");
    value = begin == std::string::npos ? std::string() : value.substr(begin);
    request->headers[Lower(line.substr(0, colon))] = value;
    position = line_end + 2;
  }
  const auto length = request->headers.find("content-length");
  if (length == request->headers.end()) return request->method == "POST" ? 411 : 0;
  if (length->second.empty() || length->second.size() > 9 ||
      length->second.find_first_not_of("0123456789") != std::string::npos) {
    return 400;
  }
  *content_length = std::stoul(length->second);
  return *content_length > kMaxBodyBytes ? 413 : 0;
}

std::map<std::string, std::string> ParseForm(const std::string& body) {
  std::map<std::string, std::string> form;
  size_t position = 0;
  while (position <= body.size()) {
    size_t end = body.find('&', position);
    if (end == std::string::npos) end = body.size();
    const std::string pair = body.substr(position, end - position);
    if (!pair.empty()) {
      const size_t equals = pair.find('=');
      const std::string key = FormDecode(pair.substr(0, equals));
      const std::string value =
          equals == std::string::npos ? std::string() : FormDecode(pair.substr(equals + 1));
      form.emplace(key, value);
    }
    position = end + 1;
  }
  return form;
}

std::vector<std::unique_ptr<Service>> MakeReportReceivers(ServeContext& context,
                                                          const ReportOptions& options) {
  std::map<int, std::vector<CasinoConfig>> by_port;
  std::vector<std::unique_ptr<Service>> services;
  for (const CasinoConfig& casino : context.casinos) {
    if (casino.help_port == 0) {
      services.push_back(
          std::make_unique<ReportReceiver>(context, 0, std::vector{casino}, options));
    } else {
      by_port[casino.help_port].push_back(casino);
    }
  }
  for (auto& [port, casinos] : by_port) {
    services.push_back(
        std::make_unique<ReportReceiver>(context, port, std::move(casinos), options));
  }
  return services;
}

}  // namespace casino_ops
