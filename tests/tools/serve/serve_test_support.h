// Runs serve's services in-process on free ports of 127.0.0.1, with a blocking
// client with bounded waits.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio.hpp>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <future>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "service.h"

namespace casino_ops {

class RunningServices {
 public:
  // `make` builds the services from the context (for example MakeLocatorServices).
  template <typename Make>
  RunningServices(std::vector<CasinoConfig> casinos, Make make)
      : log_(log_text_), context_{io_, std::move(casinos), "127.0.0.1", log_} {
    services_ = make(context_);
    for (auto& service : services_) {
      std::string error;
      started_ = service->Start(&error) && started_;
    }
    thread_ = std::thread([this] { io_.run(); });
  }
  ~RunningServices() {
    asio::post(io_, [this] {
      for (auto& service : services_) service->Stop();
      io_.stop();
    });
    thread_.join();
  }
  bool started() const { return started_; }
  // Asks every service to reload, on the io thread (as serve does on SIGHUP).
  void Reload() {
    asio::post(io_, [this] {
      for (auto& service : services_) service->Reload();
    });
  }
  int port(size_t index) const {
    const std::string line = services_.at(index)->ReadyLine();
    return std::stoi(line.substr(line.find(' ') + 1));
  }
  // The request log; read it only after the service answered (the io thread writes it).
  std::string log() const { return log_text_.str(); }
  // The request log read on the io thread, so while the services run (empty when the io
  // thread does not answer within 5 s).
  std::string LogNow() {
    auto text = std::make_shared<std::promise<std::string>>();
    std::future<std::string> answer = text->get_future();
    asio::post(io_, [this, text] { text->set_value(log_text_.str()); });
    if (answer.wait_for(std::chrono::seconds(5)) != std::future_status::ready) return "";
    return answer.get();
  }

 private:
  asio::io_context io_;
  std::ostringstream log_text_;
  RequestLog log_;
  ServeContext context_;
  std::vector<std::unique_ptr<Service>> services_;
  bool started_ = true;
  std::thread thread_;
};

// One HTTP response cut from a byte stream: status, headers (names in lower
// case) and body (Content-Length bytes; none for HEAD, 204 and 304 answers).
struct HttpAnswer {
  int status = 0;
  std::map<std::string, std::string> headers;
  std::string body;
  std::string header(const std::string& name) const {
    const auto it = headers.find(name);
    return it == headers.end() ? std::string() : it->second;
  }
};

// Cuts `all` into responses; `no_body` tells, per response in order, that it
// answers a HEAD request. Stops at the first incomplete response.
inline std::vector<HttpAnswer> ParseAnswers(const std::string& all,
                                            const std::vector<bool>& no_body = {}) {
  std::vector<HttpAnswer> answers;
  size_t position = 0;
  while (position < all.size()) {
    const size_t end = all.find("\r\n\r\n", position);
    if (end == std::string::npos) break;
    HttpAnswer answer;
    std::istringstream head(all.substr(position, end - position));
    std::string line;
    std::getline(head, line);
    if (line.size() < 12) break;
    answer.status = std::atoi(line.c_str() + 9);
    while (std::getline(head, line)) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      const size_t colon = line.find(':');
      if (colon == std::string::npos) continue;
      std::string name = line.substr(0, colon);
      for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      answer.headers[name] = line.substr(line.find_first_not_of(' ', colon + 1));
    }
    position = end + 4;
    const bool head_only = answers.size() < no_body.size() && no_body[answers.size()];
    if (!head_only && answer.status != 304 && answer.status != 204) {
      const size_t length = std::strtoul(answer.header("content-length").c_str(), nullptr, 10);
      if (position + length > all.size()) break;
      answer.body = all.substr(position, length);
      position += length;
    }
    answers.push_back(answer);
  }
  return answers;
}

// A blocking TCP client to 127.0.0.1 whose every wait ends after 5 seconds.
// `source` (e.g. "127.0.0.2": any 127.x.y.z reaches the loopback) is the
// address it connects from, so a test can play several client addresses.
class Client {
 public:
  explicit Client(int port, const char* source = nullptr) {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    timeval limit = {5, 0};
    setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof(limit));
    setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof(limit));
    if (source != nullptr) {
      sockaddr_in from = {};
      from.sin_family = AF_INET;
      inet_pton(AF_INET, source, &from.sin_addr);
      if (bind(fd_, reinterpret_cast<sockaddr*>(&from), sizeof(from)) != 0) return;
    }
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
  }
  ~Client() { close(fd_); }
  bool connected() const { return connected_; }
  int fd() const { return fd_; }
  void Send(const std::string& bytes) { (void)!send(fd_, bytes.data(), bytes.size(), 0); }
  // The next answer (a HEAD answer when `head`); status 0 when none came whole
  // within the waits.
  HttpAnswer ReadAnswer(bool head = false) {
    char chunk[4096];
    for (;;) {
      const auto answers = ParseAnswers(pending_, {head});
      if (!answers.empty()) {
        // Drop the bytes of that answer: re-parse to find where it ended.
        const size_t end = pending_.find("\r\n\r\n") + 4;
        const size_t body = head || answers[0].status == 304 ? 0 : answers[0].body.size();
        pending_.erase(0, end + body);
        return answers[0];
      }
      const ssize_t n = recv(fd_, chunk, sizeof(chunk), 0);
      if (n <= 0) return HttpAnswer();
      pending_.append(chunk, static_cast<size_t>(n));
    }
  }
  // The next bytes that arrive; empty when the peer closed or 5 s passed.
  std::string ReadSome() {
    char chunk[65536];
    const ssize_t n = recv(fd_, chunk, sizeof(chunk), 0);
    return n > 0 ? std::string(chunk, static_cast<size_t>(n)) : std::string();
  }
  // True when the peer closes (or resets) the connection before sending a byte;
  // false when a byte comes or 5 s pass without either.
  bool ClosedWithoutAnswer() {
    char byte;
    const ssize_t n = recv(fd_, &byte, 1, 0);
    return n == 0 || (n < 0 && errno == ECONNRESET);
  }
  // Everything until the peer closes (or 5 s pass without a byte).
  std::string ReadToClose() {
    std::string all;
    char chunk[4096];
    for (;;) {
      const ssize_t n = recv(fd_, chunk, sizeof(chunk), 0);
      if (n <= 0) break;
      all.append(chunk, static_cast<size_t>(n));
    }
    return all;
  }

 private:
  int fd_ = -1;
  bool connected_ = false;
  std::string pending_;
};

}  // namespace casino_ops
