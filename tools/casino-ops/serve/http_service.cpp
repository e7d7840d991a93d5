#include "http_service.h"

#include "http_connection.h"

namespace casino_ops {

HttpService::HttpService(ServeContext& context, std::string kind, int port,
                         const HttpLimits& limits)
    : TcpService(context, kind, port, limits.connections),
      site_(std::make_shared<HttpSite>(kind, limits, context.log)) {}

HttpService::~HttpService() {
  // Handlers still running finish here; the answers they post are dropped
  // with the io_context's queue.
  if (workers_) workers_->join();
}

bool HttpService::Start(std::string* error) {
  if (!workers_ && site_->router.UsesWorkers()) {
    workers_ = std::make_unique<asio::thread_pool>(
        static_cast<size_t>(std::max(1, site_->limits.worker_threads)));
    site_->workers = workers_.get();
  }
  return TcpService::Start(error);
}

void HttpService::Stop() {
  TcpService::Stop();
  site_->workers = nullptr;
  // Close copies the set's members out first: a closed connection may end and
  // leave the set while it is walked.
  const std::set<HttpConnection*> open = site_->open;
  for (HttpConnection* connection : open) connection->Close();
}

void HttpService::OnAccept(asio::ip::tcp::socket socket, ConnectionSlot slot) {
  std::make_shared<HttpConnection>(std::move(socket), std::move(slot), site_)->Start();
}

}  // namespace casino_ops
