/*
 * Listens on the casinos' locator ports and answers one binary lookup per connection. Each
 * accepted socket gets a session that gathers bytes until a whole request is in, has
 * BuildLocatorReply turn it into an error, a server list or a content-network text, writes that
 * and shuts the connection. A timer runs beside the reads to drop slow clients. Pending callbacks
 * hold shared pointers that keep the session alive, but the casino list is only referenced, so the
 * service owning it must outlive its sessions.
 */
#include "locator_service.h"

#include <map>

#include "net/locator_protocol.h"

namespace casino_ops {
namespace {

constexpr int kRequestTimeoutSeconds = 10;

// Folds only A to Z, independent of the locale; bytes outside ASCII, such as accented letters in
// the request's encoding, must be equal.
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

std::vector<uint8_t> ErrorReply(int code) {
  uint8_t reply[locator::kMaxMessageSize];
  // The builder fills the buffer and returns the reply's size while the arguments are evaluated,
  // so the vector copies finished bytes.
  return {reply, reply + locator::BuildErrorReply(static_cast<uint8_t>(code), reply)};
}

// Configs are checked to fit one message (casino_config.cpp).
std::vector<uint8_t> ServerListReply(const CasinoConfig& casino) {
  // These entries point into the strings of casino.servers without copying them, so casino must
  // stay unchanged until the reply is built.
  std::vector<locator::NamedServer> names;
  for (const std::string& server : casino.servers) {
    names.push_back({server.data(), static_cast<int>(server.size())});
  }
  uint8_t reply[locator::kMaxMessageSize];
  const int size = locator::BuildServerListReply(
      static_cast<uint32_t>(casino.server_port),
      casino.has_first_server ? casino.first_server_address : 0,
      casino.has_first_server ? static_cast<uint32_t>(casino.first_server_port) : 0, names.data(),
      static_cast<int>(names.size()), reply);
  return {reply, reply + size};
}

std::vector<uint8_t> TextReply(const std::string& text) {
  uint8_t reply[locator::kMaxMessageSize];
  return {reply,
          reply + locator::BuildTextReply(text.data(), static_cast<int>(text.size()), reply)};
}

// Handles one connection from accept to close. It must be owned by a shared_ptr before Start runs,
// because shared_from_this fails without one; that is why the first read is not begun in the
// constructor.
class LocatorSession : public std::enable_shared_from_this<LocatorSession> {
 public:
  LocatorSession(asio::ip::tcp::socket socket, ConnectionSlot slot,
                 const std::vector<CasinoConfig>& casinos, RequestLog& log)
      : socket_(std::move(socket)),
        slot_(std::move(slot)),
        timer_(socket_.get_executor()),
        casinos_(casinos),
        log_(log) {
    // A client that is already gone makes remote_endpoint fail; with the error code overload this
    // does not throw, and the session goes on with a default endpoint as its log name.
    boost::system::error_code ignored;
    const auto peer = socket_.remote_endpoint(ignored);
    client_ = peer.address().to_string() + ":" + std::to_string(peer.port());
  }

  void Start() {
    auto self = shared_from_this();
    // Set once for the whole request and not renewed by later reads, so a client sending a byte
    // now and then still runs out of time.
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
    socket_.async_read_some(asio::buffer(chunk_), [self](const boost::system::error_code& error,
                                                         size_t n) {
      if (error) {
        // An aborted read was cancelled on this side, where the reason has been logged already, so
        // it gets no second line.
        if (error != asio::error::operation_aborted) {
          self->log_.Line("locator", self->client_, "closed before a complete request");
        }
        // The timer's callback also holds the session; cancelling lets it go now, and the
        // connection slot with it, instead of at the timeout.
        self->timer_.cancel();
        return;
      }
      self->request_.insert(self->request_.end(), self->chunk_, self->chunk_ + n);
      // A negative size means malformed, 0 means the size can't be told yet, and a positive one is
      // the full length. With 8 needed and 5 bytes in, another read follows; with 8 or more, the
      // first 8 are answered.
      const int needed = locator::LocatorRequestSize(self->request_.data(), self->request_.size());
      if (needed < 0 || self->request_.size() > locator::kMaxMessageSize) {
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
    // Kept in a member because async_write reads the buffer after this method has returned.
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

// Needs a complete request: the name length in request[4] is trusted here, so that many bytes must
// follow the first five. The type is checked before the name, so an unknown type gives error 2
// even when the casino is unknown too.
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
    // The configured name is converted to the request's encoding before comparing. If two casinos
    // on a port share a name, the first in the list answers.
    if (EqualsNoCase(NameInRequestBytes(candidate.name), name)) {
      casino = &candidate;
      break;
    }
  }
  if (casino == nullptr) {
    *description = what + "unknown casino; error 1";
    return ErrorReply(1);
  }
  // Each request type has its own configured error; 0 means none, so a casino can refuse 'C' and
  // still answer 'U'.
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

// Casinos sharing a port share a listener, while each casino with port 0 gets its own, since the
// system picks a free port for every such listener. Ports 0, 7000, 0, 7000 give three services:
// the two with port 0 first, then one for 7000 with both its casinos.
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
