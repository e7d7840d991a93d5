#include "http_service.h"

#include <chrono>
#include <condition_variable>
#include <ctime>
#include <deque>
#include <mutex>
#include <vector>

namespace casino_ops {
namespace {

// httplib's own pool queues without limit; this one makes the accept loop wait
// when `max_waiting` connections are already waiting for a thread.
class BoundedPool : public httplib::TaskQueue {
 public:
  BoundedPool(int threads, int max_waiting) : max_waiting_(static_cast<size_t>(max_waiting)) {
    for (int i = 0; i < threads; ++i) threads_.emplace_back([this] { Work(); });
  }
  ~BoundedPool() override = default;

  void enqueue(std::function<void()> fn) override {
    std::unique_lock<std::mutex> lock(mutex_);
    room_.wait(lock, [this] { return jobs_.size() < max_waiting_ || shutdown_; });
    jobs_.push_back(std::move(fn));
    work_.notify_one();
  }

  void shutdown() override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      shutdown_ = true;
    }
    work_.notify_all();
    room_.notify_all();
    for (std::thread& thread : threads_) thread.join();
  }

 private:
  void Work() {
    for (;;) {
      std::function<void()> job;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        work_.wait(lock, [this] { return !jobs_.empty() || shutdown_; });
        if (jobs_.empty()) return;  // shut down, nothing left to serve
        job = std::move(jobs_.front());
        jobs_.pop_front();
        room_.notify_one();
      }
      job();
    }
  }

  const size_t max_waiting_;
  std::mutex mutex_;
  std::condition_variable work_;
  std::condition_variable room_;
  std::deque<std::function<void()>> jobs_;
  std::vector<std::thread> threads_;
  bool shutdown_ = false;
};

}  // namespace

HttpService::HttpService(ServeContext& context, std::string kind, int port,
                         const HttpLimits& limits)
    : context_(context), kind_(std::move(kind)), port_(port), limits_(limits) {
  const HttpLimits bounds = limits_;
  server_.new_task_queue = [bounds] {
    return new BoundedPool(bounds.max_connections, bounds.max_waiting);
  };
  server_.set_payload_max_length(limits_.max_body_bytes);
  server_.set_keep_alive_max_count(static_cast<size_t>(limits_.keep_alive_requests));
  server_.set_keep_alive_timeout(limits_.keep_alive_seconds);
  server_.set_read_timeout(limits_.io_timeout_seconds, 0);
  server_.set_write_timeout(limits_.io_timeout_seconds, 0);
  server_.set_tcp_nodelay(true);
  // A request the library refused before routing (line or header too long,
  // bad syntax, body too large) may have left unread bytes on the connection:
  // close it rather than read them as the next request.
  server_.set_error_handler(httplib::Server::HandlerWithResponse(
      [](const httplib::Request&, httplib::Response& response) {
        if (response.status == 400 || response.status == 413 || response.status == 414 ||
            response.status == 431) {
          response.set_header("Connection", "close");
        }
        return httplib::Server::HandlerResponse::Unhandled;
      }));
}

HttpService::~HttpService() { Stop(); }

bool HttpService::Start(std::string* error) {
  const std::string& address = bind_address_.empty() ? context_.bind_address : bind_address_;
  bool bound = false;
  if (port_ == 0) {
    const int chosen = server_.bind_to_any_port(address);
    bound = chosen > 0;
    if (bound) port_ = chosen;
  } else {
    bound = server_.bind_to_port(address, port_);
  }
  if (!bound) {
    *error = kind_ + " on " + address + ":" + std::to_string(port_) + ": cannot listen";
    return false;
  }
  listen_ended_ = false;
  thread_ = std::thread([this] {
    server_.listen_after_bind();
    listen_ended_ = true;
  });
  return true;
}

void HttpService::Stop() {
  if (!thread_.joinable()) return;
  // httplib's stop() does nothing until listen_after_bind has marked the
  // server running (and must be called once only), so a Stop right after
  // Start first waits for that.
  while (!listen_ended_ && !server_.is_running()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  if (!listen_ended_) server_.stop();
  thread_.join();
}

std::string ClientAddress(const httplib::Request& request) { return request.remote_addr; }

std::string HttpDate(int64_t unix_seconds) {
  const std::time_t time = static_cast<std::time_t>(unix_seconds);
  std::tm utc;
  gmtime_r(&time, &utc);
  char text[64];
  std::strftime(text, sizeof(text), "%a, %d %b %Y %H:%M:%S GMT", &utc);
  return text;
}

bool ParseHttpDate(const std::string& text, int64_t* unix_seconds) {
  std::tm utc{};
  const char* end = strptime(text.c_str(), "%a, %d %b %Y %H:%M:%S GMT", &utc);
  if (end == nullptr || *end != '\0') return false;
  *unix_seconds = static_cast<int64_t>(timegm(&utc));
  return true;
}

}  // namespace casino_ops
