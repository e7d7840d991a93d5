#include "http_connection.h"

#include <strings.h>
#include <sys/sendfile.h>
#include <unistd.h>

#include <algorithm>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/write.hpp>
#include <cerrno>
#include <ctime>

namespace casino_ops {
namespace {

namespace http = boost::beast::http;

// A file answer up to this size is read into the answer and goes out with its
// header in one write; larger ones go by sendfile, the header first.
constexpr uint64_t kInlineFileBytes = 64 * 1024;
// One sendfile call moves at most this much; a connection yields the loop to
// the others after kSendfileTurnBytes.
constexpr size_t kSendfileChunkBytes = 1 << 20;
constexpr size_t kSendfileTurnBytes = 4 << 20;
// How long a closing connection reads and drops what the client still sends.
constexpr std::chrono::seconds kDrainTime{2};

std::chrono::seconds Seconds(int count) { return std::chrono::seconds(count); }

// Bytes read at a time while a header comes in.
constexpr size_t kHeaderReadBytes = 4096;

// The size of the header at the start of `data` up to and including its empty
// line (CR LF or a bare LF ends a line); 0 when `size` bytes hold no end.
// Bytes before `from` were looked at already.
size_t HeaderEnd(const char* data, size_t size, size_t from) {
  for (size_t i = from; i < size; ++i) {
    if (data[i] != '\n') continue;
    if (i + 1 < size && data[i + 1] == '\n') return i + 2;
    if (i + 2 < size && data[i + 1] == '\r' && data[i + 2] == '\n') return i + 3;
  }
  return 0;
}

std::string WithCarriageReturns(const char* data, size_t size) {
  std::string text;
  text.reserve(size + 16);
  for (size_t i = 0; i < size; ++i) {
    if (data[i] == '\n' && (i == 0 || data[i - 1] != '\r')) text.push_back('\r');
    text.push_back(data[i]);
  }
  return text;
}

// The Date header's value, made once a second per thread.
const std::string& CurrentHttpDate() {
  thread_local std::time_t made = 0;
  thread_local std::string text;
  const std::time_t now = std::time(nullptr);
  if (now != made) {
    made = now;
    text = HttpDate(static_cast<int64_t>(now));
  }
  return text;
}

// True when the first `limit` bytes of `data` hold no line end: the request
// line alone is over the limit (414 rather than 431).
bool RequestLineTooLong(const char* data, size_t size, size_t limit) {
  const size_t checked = std::min(size, limit);
  return std::find(data, data + checked, '\n') == data + checked;
}

}  // namespace

HttpConnection::HttpConnection(asio::ip::tcp::socket socket, ConnectionSlot slot,
                               std::shared_ptr<HttpSite> site)
    : socket_(std::move(socket)),
      timer_(socket_.get_executor()),
      slot_(std::move(slot)),
      site_(std::move(site)) {
  site_->open.insert(this);
}

HttpConnection::~HttpConnection() { site_->open.erase(this); }

void HttpConnection::Start() {
  boost::system::error_code ignored;
  socket_.set_option(asio::ip::tcp::no_delay(true), ignored);
  const asio::ip::tcp::endpoint peer = socket_.remote_endpoint(ignored);
  address_ = peer.address().to_string();
  port_ = peer.port();
  client_ = address_ + ":" + std::to_string(port_);
  WaitForRequest();
}

void HttpConnection::Close() {
  if (state_ == State::kClosed) return;
  state_ = State::kClosed;
  ++timer_generation_;
  timer_.cancel();
  boost::system::error_code ignored;
  socket_.close(ignored);
}

void HttpConnection::LogLine(const std::string& what) const {
  site_->log.Line(site_->kind, client_, what);
}

void HttpConnection::ArmTimer(Clock::time_point deadline, std::string what) {
  const uint64_t generation = ++timer_generation_;
  timer_.expires_at(deadline);
  timer_.async_wait([self = shared_from_this(), generation,
                     what = std::move(what)](const boost::system::error_code& error) {
    if (error || generation != self->timer_generation_ || self->state_ == State::kClosed) return;
    if (!what.empty()) self->LogLine(what);
    self->Close();
  });
}

void HttpConnection::WaitForRequest() {
  state_ = State::kWaiting;
  parser_.emplace();
  // The header's size is checked before the parser sees it (TakeHeader); the
  // parser's own limit leaves room for the carriage returns added.
  parser_->header_limit(static_cast<std::uint32_t>(2 * site_->limits.max_header_bytes + 2));
  parser_->body_limit(static_cast<std::uint64_t>(site_->limits.max_body_bytes));
  if (buffer_.size() > 0) {  // the client sent the next request ahead
    ReadHeader();
    return;
  }
  ArmTimer(Clock::now() + Seconds(site_->limits.idle_seconds), "");
  // The first read also waits: the deadlines of the request start with its bytes.
  socket_.async_read_some(
      buffer_.prepare(kHeaderReadBytes),
      [self = shared_from_this()](const boost::system::error_code& error, size_t got) {
        if (self->state_ != State::kWaiting) return;
        if (error) return self->Close();
        self->buffer_.commit(got);
        self->ReadHeader();
      });
}

void HttpConnection::ReadHeader() {
  state_ = State::kReadingHeader;
  header_scanned_ = 0;
  const Clock::time_point start = Clock::now();
  request_deadline_ = start + Seconds(site_->limits.request_seconds);
  const Clock::time_point header_deadline = start + Seconds(site_->limits.header_seconds);
  if (header_deadline <= request_deadline_) {
    ArmTimer(header_deadline, "headers not in within " +
                                  std::to_string(site_->limits.header_seconds) + " s, closed");
  } else {
    ArmTimer(request_deadline_, "request not in within " +
                                    std::to_string(site_->limits.request_seconds) + " s, closed");
  }
  ReadMoreHeader();
}

void HttpConnection::ReadMoreHeader() {
  if (TakeHeader()) return;
  socket_.async_read_some(
      buffer_.prepare(kHeaderReadBytes),
      [self = shared_from_this()](const boost::system::error_code& error, size_t got) {
        if (self->state_ != State::kReadingHeader) return;
        if (error) return self->Close();
        self->buffer_.commit(got);
        self->ReadMoreHeader();
      });
}

bool HttpConnection::TakeHeader() {
  const HttpLimits& limits = site_->limits;
  const char* data = static_cast<const char*>(buffer_.data().data());
  const size_t size = buffer_.size();
  const size_t checked = std::min(size, limits.max_header_bytes);
  const size_t end = HeaderEnd(data, checked, header_scanned_);
  // The last bytes looked at may start a header's end that the next ones complete.
  header_scanned_ = checked > 2 ? checked - 2 : 0;
  if (end == 0) {
    if (size < limits.max_header_bytes) return false;  // more to come
    if (RequestLineTooLong(data, size, limits.max_header_bytes)) {
      Refuse(414, "request line over " + std::to_string(limits.max_header_bytes) + " bytes");
    } else {
      Refuse(431, "header over " + std::to_string(limits.max_header_bytes) + " bytes");
    }
    return true;
  }
  // Installers end their Content-Type line with a bare line feed; the parser
  // wants CR LF, so every bare line feed of the header gets its CR.
  const std::string header = WithCarriageReturns(data, end);
  buffer_.consume(end);
  boost::system::error_code error;
  parser_->put(asio::buffer(header), error);
  if (!error && !parser_->is_header_done()) error = http::error::partial_message;
  OnHeader(error);
  return true;
}

void HttpConnection::OnHeader(const boost::system::error_code& error) {
  if (state_ == State::kClosed) return;
  const HttpLimits& limits = site_->limits;
  if (error == http::error::body_limit) {
    return Refuse(413, "body over " + std::to_string(limits.max_body_bytes) + " bytes");
  }
  if (error) return Refuse(400, "malformed request (" + error.message() + ")");
  const auto& message = parser_->get();
  if (message.version() != 10 && message.version() != 11) {
    return Refuse(400, "HTTP version " + std::to_string(message.version()) + " refused");
  }
  if (message.method() == http::verb::unknown) {
    return Refuse(400, "unknown method " + std::string(message.method_string().substr(0, 32)));
  }
  const long lines = std::distance(message.begin(), message.end());
  if (lines > limits.max_header_lines) {
    return Refuse(431, std::to_string(lines) + " header lines, over the limit of " +
                           std::to_string(limits.max_header_lines));
  }
  if (parser_->is_done()) return Dispatch();
  ArmTimer(request_deadline_,
           "request not in within " + std::to_string(limits.request_seconds) + " s, closed");
  state_ = State::kReadingBody;
  if (strcasecmp(std::string(message[http::field::expect]).c_str(), "100-continue") == 0) {
    static const char kContinue[] = "HTTP/1.1 100 Continue\r\n\r\n";
    asio::async_write(socket_, asio::buffer(kContinue, sizeof(kContinue) - 1),
                      [self = shared_from_this()](const boost::system::error_code& sent, size_t) {
                        if (self->state_ == State::kClosed) return;
                        if (sent) return self->Close();
                        self->ReadBody();
                      });
    return;
  }
  ReadBody();
}

void HttpConnection::ReadBody() {
  http::async_read(
      socket_, buffer_, *parser_,
      [self = shared_from_this()](const boost::system::error_code& error, size_t) {
        if (self->state_ == State::kClosed) return;
        if (error == http::error::body_limit) {
          return self->Refuse(
              413, "body over " + std::to_string(self->site_->limits.max_body_bytes) + " bytes");
        }
        if (error) return self->Close();
        self->Dispatch();
      });
}

void HttpConnection::Dispatch() {
  state_ = State::kHandling;
  ++timer_generation_;
  timer_.cancel();
  auto& message = parser_->get();
  HttpRequest request;
  request.method = std::string(message.method_string());
  request.target = std::string(message.target());
  request.path = request.target.substr(0, request.target.find_first_of("?#"));
  version_ = message.version();
  request.version = version_ == 10 ? "HTTP/1.0" : "HTTP/1.1";
  for (const auto& field : message) {
    request.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
  }
  request.body = std::move(message.body());
  request.params = ParseQuery(request.target);
  request.client_address = address_;
  request.client_port = port_;
  head_ = message.method() == http::verb::head;
  keep_alive_ = message.keep_alive();
  ++requests_;
  if (keep_alive_ && requests_ >= site_->limits.keep_alive_requests) {
    keep_alive_ = false;
    LogLine(std::to_string(requests_) + " requests on this connection (the limit), closing");
  }
  HttpRouter::Route route = site_->router.Find(request);
  if (route.run == HttpRun::kOnLoop) {
    HttpResponse response;
    route.handler(request, &response);
    return Write(std::move(response));
  }
  if (site_->workers == nullptr) return Close();
  asio::post(*site_->workers, [self = shared_from_this(), handler = std::move(route.handler),
                               request = std::move(request)]() {
    HttpResponse response;
    handler(request, &response);
    asio::post(self->socket_.get_executor(), [self, response = std::move(response)]() mutable {
      self->Write(std::move(response));
    });
  });
}

void HttpConnection::Write(HttpResponse response) {
  if (state_ == State::kClosed) return;
  state_ = State::kWriting;
  if (response.close) keep_alive_ = false;
  auto answer = std::make_shared<Answer>(static_cast<http::status>(response.status), version_);
  for (const auto& [name, value] : response.headers) answer->set(name, value);
  answer->set(http::field::date, CurrentHttpDate());
  const uint64_t length = response.content_length();
  file_.reset();
  file_left_ = 0;
  if (!head_) {
    if (response.file && length <= kInlineFileBytes) {
      // Small files go out with their header in one write.
      std::string& body = answer->body();
      body.resize(static_cast<size_t>(length));
      size_t got = 0;
      while (got < body.size()) {
        const ssize_t n = ::pread(response.file->fd(), &body[got], body.size() - got,
                                  static_cast<off_t>(response.file_offset + got));
        if (n < 0 && errno == EINTR) continue;
        // A file that shrank cannot keep the length its answer promises.
        if (n <= 0) {
          LogLine("file changed while read, closed");
          return Close();
        }
        got += static_cast<size_t>(n);
      }
    } else if (response.file) {
      file_ = std::move(response.file);
      file_offset_ = response.file_offset;
      file_left_ = response.file_length;
    } else {
      answer->body() = std::move(response.body);
    }
  }
  // A 304 or 204 answer has no body and states no length of its own.
  if (response.status != 304 && response.status != 204) answer->content_length(length);
  answer->keep_alive(keep_alive_);
  ArmTimer(Clock::now() + Seconds(site_->limits.send_idle_seconds),
           "answer stalled for " + std::to_string(site_->limits.send_idle_seconds) + " s, closed");
  http::async_write(socket_, *answer,
                    [self = shared_from_this(), answer](const boost::system::error_code& error,
                                                        size_t) { self->OnWritten(error); });
}

void HttpConnection::OnWritten(const boost::system::error_code& error) {
  if (state_ == State::kClosed) return;
  if (error) return Close();
  if (file_left_ > 0) return SendFile();
  AnswerDone();
}

void HttpConnection::SendFile() {
  if (state_ == State::kClosed) return;
  state_ = State::kSendingFile;
  boost::system::error_code ignored;
  if (!socket_.native_non_blocking()) socket_.native_non_blocking(true, ignored);
  size_t this_turn = 0;
  while (file_left_ > 0) {
    off_t offset = static_cast<off_t>(file_offset_);
    const ssize_t sent =
        ::sendfile(socket_.native_handle(), file_->fd(), &offset,
                   static_cast<size_t>(std::min<uint64_t>(file_left_, kSendfileChunkBytes)));
    if (sent > 0) {
      file_offset_ += static_cast<uint64_t>(sent);
      file_left_ -= static_cast<uint64_t>(sent);
      this_turn += static_cast<size_t>(sent);
      if (this_turn >= kSendfileTurnBytes && file_left_ > 0) {
        // Other connections' turn; this one goes on from the loop's queue.
        asio::post(socket_.get_executor(), [self = shared_from_this()] { self->SendFile(); });
        return;
      }
      continue;
    }
    if (sent < 0 && errno == EINTR) continue;
    if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      ArmTimer(
          Clock::now() + Seconds(site_->limits.send_idle_seconds),
          "answer stalled for " + std::to_string(site_->limits.send_idle_seconds) + " s, closed");
      socket_.async_wait(asio::ip::tcp::socket::wait_write,
                         [self = shared_from_this()](const boost::system::error_code& error) {
                           if (self->state_ != State::kSendingFile) return;
                           if (error) return self->Close();
                           self->SendFile();
                         });
      return;
    }
    // 0: the file shrank under us; the answer cannot keep its promised length.
    if (sent == 0) LogLine("file changed while sent, closed");
    return Close();
  }
  AnswerDone();
}

void HttpConnection::AnswerDone() {
  file_.reset();
  if (!keep_alive_) return Drain();
  WaitForRequest();
}

void HttpConnection::Refuse(int status, const std::string& why) {
  LogLine(why + " -> " + std::to_string(status));
  keep_alive_ = false;
  head_ = false;
  version_ = 11;
  HttpResponse response;
  response.status = status;
  response.close = true;
  response.SetContent(std::string(HttpReason(status)) + "\n", "text/plain");
  Write(std::move(response));
}

void HttpConnection::Drain() {
  if (state_ == State::kClosed) return;
  if (state_ != State::kDraining) {
    state_ = State::kDraining;
    boost::system::error_code ignored;
    socket_.shutdown(asio::ip::tcp::socket::shutdown_send, ignored);
    ArmTimer(Clock::now() + kDrainTime, "");
  }
  socket_.async_read_some(
      asio::buffer(drain_),
      [self = shared_from_this()](const boost::system::error_code& error, size_t) {
        if (self->state_ != State::kDraining) return;
        if (error) return self->Close();
        self->Drain();
      });
}

}  // namespace casino_ops
