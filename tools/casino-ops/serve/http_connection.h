// One connection of an HttpService (http_service.h): reads requests with
// Beast's parser under the service's HttpLimits, hands each to its route and
// writes the answer; a file answer goes from the file to the socket by
// sendfile(2), never read whole into memory. Lives on the io_context's thread;
// owned by its pending operations (shared_ptr), so it ends when the last one
// completes.
//
// States and their transitions:
//
//   kWaiting --first byte--> kReadingHeader --header in--> kReadingBody
//   kReadingBody --body in--> kHandling --answer--> kWriting
//   kReadingHeader --header in, no body--> kHandling
//   kWriting --written, keep-alive--> kWaiting
//   kWriting --written, last answer or refusal--> kDraining --peer done or
//            a moment passed--> kClosed
//   kWaiting --idle time passed or peer closed--> kClosed
//   kReadingHeader, kReadingBody --limit broken--> kWriting (a refusal)
//   any --deadline passed, socket error, service stopped--> kClosed
#pragma once

#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>
#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "http_service.h"

namespace casino_ops {

class HttpConnection : public std::enable_shared_from_this<HttpConnection> {
 public:
  HttpConnection(asio::ip::tcp::socket socket, ConnectionSlot slot, std::shared_ptr<HttpSite> site);
  ~HttpConnection();
  HttpConnection(const HttpConnection&) = delete;
  HttpConnection& operator=(const HttpConnection&) = delete;

  void Start();
  // Ends the connection now (the service stops).
  void Close();

 private:
  enum class State {
    kWaiting,        // between requests: waits for the next request's first byte
    kReadingHeader,  // request line and headers, under the header deadline
    kReadingBody,    // the body, under the request deadline
    kHandling,       // the route's handler works (on a worker or on the loop)
    kWriting,        // the answer's header and in-memory body go out
    kSendingFile,    // a file answer's bytes go out by sendfile
    kDraining,       // sending done, the rest the client sends is read and dropped
    kClosed,         // the socket is closed
  };
  using Clock = std::chrono::steady_clock;

  void WaitForRequest();
  void ReadHeader();
  void ReadMoreHeader();
  // Parses the header when the buffer holds all of it, or refuses one over the
  // limit; false when more bytes are needed.
  bool TakeHeader();
  void OnHeader(const boost::system::error_code& error);
  void ReadBody();
  void Dispatch();
  void Write(HttpResponse response);
  void OnWritten(const boost::system::error_code& error);
  void SendFile();
  void AnswerDone();
  // Answers `status` with a short text and ends the connection; `why` goes to the log.
  void Refuse(int status, const std::string& why);
  void Drain();
  // Closes the socket when `deadline` passes in this state; `what` is logged
  // unless empty.
  void ArmTimer(Clock::time_point deadline, std::string what);
  void LogLine(const std::string& what) const;

  asio::ip::tcp::socket socket_;
  asio::steady_timer timer_;
  ConnectionSlot slot_;
  std::shared_ptr<HttpSite> site_;
  std::string client_;  // "address:port"
  std::string address_;
  int port_ = 0;
  State state_ = State::kWaiting;
  uint64_t timer_generation_ = 0;
  boost::beast::flat_buffer buffer_;
  std::optional<boost::beast::http::request_parser<boost::beast::http::string_body>> parser_;
  Clock::time_point request_deadline_;
  size_t header_scanned_ = 0;  // buffered header bytes already searched for its end
  int requests_ = 0;
  unsigned version_ = 11;  // of the request answered
  bool head_ = false;
  bool keep_alive_ = true;
  // The answer under way.
  using Answer = boost::beast::http::response<boost::beast::http::string_body>;
  std::shared_ptr<OpenFile> file_;
  uint64_t file_offset_ = 0;
  uint64_t file_left_ = 0;
  char drain_[4096];
};

}  // namespace casino_ops
