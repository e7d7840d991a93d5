#include "locator_service.h"

#include <map>

namespace casino_ops {
namespace {

constexpr int kRequestTimeoutSeconds = 10;

void PutLe32(std::vector<uint8_t>* out, uint32_t value) {
  for (int i = 0; i < 4; ++i) out->push_back(static_cast<uint8_t>(value >> (8 * i)));
}

bool EqualsNoCase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

std::vector<uint8_t> ErrorReply(int code) { return {3, 'E', static_cast<uint8_t>(code)}; }

std::vector<uint8_t> ServerListReply(const CasinoConfig& casino) {
  std::vector<uint8_t> reply = {0, 'C'};
  PutLe32(&reply, static_cast<uint32_t>(casino.server_port));
  PutLe32(&reply, casino.has_first_server ? casino.first_server_address : 0);
  PutLe32(&reply, casino.has_first_server ? static_cast<uint32_t>(casino.first_server_port) : 0);
  reply.push_back(static_cast<uint8_t>(casino.servers.size()));
  for (const std::string& server : casino.servers) {
    reply.push_back(static_cast<uint8_t>(server.size()));
    reply.insert(reply.end(), server.begin(), server.end());
  }
  reply[0] = static_cast<uint8_t>(reply.size());  // configs keep it within 255
  return reply;
}

std::vector<uint8_t> TextReply(const std::string& text) {
  std::vector<uint8_t> reply = {static_cast<uint8_t>(4 + text.size()), 'U', 0,
                                static_cast<uint8_t>(text.size())};
  reply.insert(reply.end(), text.begin(), text.end());
  return reply;
}

class LocatorSession : public std::enable_shared_from_this<LocatorSession> {
 public:
  LocatorSession(asio::ip::tcp::socket socket, ConnectionSlot slot,
                 const std::vector<CasinoConfig>& casinos, RequestLog& log)
      : socket_(std::move(socket)),
        slot_(std::move(slot)),
        timer_(socket_.get_executor()),
        casinos_(casinos),
        log_(log) {
    boost::system::error_code ignored;
    const auto peer = socket_.remote_endpoint(ignored);
    client_ = peer.address().to_string() + ":" + std::to_string(peer.port());
  }

  void Start() {
    auto self = shared_from_this();
    timer_.expires_after(std::chrono::seconds(kRequestTimeoutSeconds));
    timer_.async_wait([self](const boost::system::error_code& error) {
      if (!error) {
        self->log_.Line("locator", self->client_, "no complete request in time; dropped");
        self->Shut();
      }
    });
    Read();
  }

 private:
  void Read() {
    auto self = shared_from_this();
    socket_.async_read_some(
        asio::buffer(chunk_), [self](const boost::system::error_code& error, size_t n) {
          if (error) {
            if (error != asio::error::operation_aborted) {
              self->log_.Line("locator", self->client_, "closed before a complete request");
            }
            self->timer_.cancel();
            return;
          }
          self->request_.insert(self->request_.end(), self->chunk_, self->chunk_ + n);
          const int needed = LocatorRequestSize(self->request_.data(), self->request_.size());
          if (needed < 0 || self->request_.size() > 255) {
            self->log_.Line("locator", self->client_, "malformed request; dropped");
            self->Shut();
          } else if (needed == 0 || self->request_.size() < static_cast<size_t>(needed)) {
            self->Read();
          } else {
            self->Answer(static_cast<size_t>(needed));
          }
        });
  }

  void Answer(size_t size) {
    std::string description;
    reply_ = BuildLocatorReply(casinos_, request_.data(), size, &description);
    log_.Line("locator", client_, description);
    auto self = shared_from_this();
    asio::async_write(socket_, asio::buffer(reply_),
                      [self](const boost::system::error_code&, size_t) { self->Shut(); });
  }

  void Shut() { ShutConnection(socket_, timer_); }

  asio::ip::tcp::socket socket_;
  ConnectionSlot slot_;  // released with the session
  asio::steady_timer timer_;
  const std::vector<CasinoConfig>& casinos_;
  RequestLog& log_;
  std::string client_;
  uint8_t chunk_[256];
  std::vector<uint8_t> request_;
  std::vector<uint8_t> reply_;
};

class LocatorService : public TcpService {
 public:
  LocatorService(ServeContext& context, int port, std::vector<CasinoConfig> casinos,
                 const ConnectionLimits& limits)
      : TcpService(context, "locator", port, limits), casinos_(std::move(casinos)) {}

 private:
  void OnAccept(asio::ip::tcp::socket socket, ConnectionSlot slot) override {
    std::make_shared<LocatorSession>(std::move(socket), std::move(slot), casinos_, context_.log)
        ->Start();
  }

  std::vector<CasinoConfig> casinos_;
};

}  // namespace

int LocatorRequestSize(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const int total = data[0];
  if (total < 5) return -1;
  if (size >= 5 && 5 + data[4] > total) return -1;
  return total;
}

std::vector<uint8_t> BuildLocatorReply(const std::vector<CasinoConfig>& casinos,
                                       const uint8_t* request, size_t size,
                                       std::string* description) {
  const uint8_t type = request[1];
  const std::string name(reinterpret_cast<const char*>(request + 5), request[4]);
  std::string what =
      std::string("request '") + static_cast<char>(type) + "' for \"" + name + "\": ";
  if (type != 'C' && type != 'U') {
    *description = what + "unknown request type; error 2";
    return ErrorReply(2);
  }
  const CasinoConfig* casino = nullptr;
  for (const CasinoConfig& candidate : casinos) {
    if (EqualsNoCase(NameInRequestBytes(candidate.name), name)) {
      casino = &candidate;
      break;
    }
  }
  if (casino == nullptr) {
    *description = what + "unknown casino; error 1";
    return ErrorReply(1);
  }
  const int error = type == 'C' ? casino->error_servers : casino->error_cdn;
  if (error != 0) {
    *description = what + "configured error " + std::to_string(error);
    return ErrorReply(error);
  }
  if (type == 'U') {
    *description = what + "content network \"" + casino->cdn + "\"";
    return TextReply(casino->cdn);
  }
  *description = what +
                 std::to_string(casino->servers.size() + (casino->has_first_server ? 1 : 0)) +
                 " servers";
  return ServerListReply(*casino);
}

std::vector<std::unique_ptr<Service>> MakeLocatorServices(ServeContext& context,
                                                          const ConnectionLimits& limits) {
  std::map<int, std::vector<CasinoConfig>> by_port;
  std::vector<std::unique_ptr<Service>> services;
  for (const CasinoConfig& casino : context.casinos) {
    if (casino.locator_port == 0) {
      services.push_back(std::make_unique<LocatorService>(context, 0, std::vector{casino}, limits));
    } else {
      by_port[casino.locator_port].push_back(casino);
    }
  }
  for (auto& [port, casinos] : by_port) {
    services.push_back(std::make_unique<LocatorService>(context, port, std::move(casinos), limits));
  }
  return services;
}

}  // namespace casino_ops
