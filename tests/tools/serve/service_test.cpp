// TcpService's accept loop: it outlives a shortage of descriptors.
#include "service.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "serve_test_support.h"

namespace casino_ops {
namespace {

// Greets every connection with "hello\n" and keeps it (and its slot) until the client closes.
class GreetingService : public TcpService {
 public:
  GreetingService(ServeContext& context, ConnectionLimits limits)
      : TcpService(context, "greeting", 0, limits) {}

 private:
  struct Connection {
    Connection(asio::ip::tcp::socket s, ConnectionSlot l)
        : socket(std::move(s)), slot(std::move(l)) {}
    asio::ip::tcp::socket socket;
    ConnectionSlot slot;
    char byte;
  };

  static void ReadUntilClosed(std::shared_ptr<Connection> connection) {
    connection->socket.async_read_some(
        asio::buffer(&connection->byte, 1),
        [connection](const boost::system::error_code& error, size_t) {
          if (!error) ReadUntilClosed(connection);
        });
  }

  void OnAccept(asio::ip::tcp::socket socket, ConnectionSlot slot) override {
    // A line per connection also means the log was written before descriptors run out: the
    // sanitizers' type check of its stream needs a pipe the first time.
    context_.log.Line("greeting", "-", "greeted");
    auto connection = std::make_shared<Connection>(std::move(socket), std::move(slot));
    static const char kGreeting[] = "hello\n";
    asio::async_write(connection->socket, asio::buffer(kGreeting, 6),
                      [connection](const boost::system::error_code& error, size_t) {
                        if (!error) ReadUntilClosed(connection);
                      });
  }
};

// Uses up this process's descriptors: lowers the soft limit to a few above the highest open
// descriptor and holds every free one; Free gives some back; the destructor restores all.
class DescriptorsUsedUp {
 public:
  DescriptorsUsedUp() {
    getrlimit(RLIMIT_NOFILE, &saved_);
    int highest = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
      highest = std::max(highest, std::stoi(entry.path().filename().string()));
    }
    rlimit lowered = saved_;
    lowered.rlim_cur = static_cast<rlim_t>(highest) + 16;
    lowered_ = setrlimit(RLIMIT_NOFILE, &lowered) == 0;
    for (;;) {
      const int fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
      if (fd < 0) break;
      held_.push_back(fd);
    }
  }
  ~DescriptorsUsedUp() {
    Free(held_.size());
    setrlimit(RLIMIT_NOFILE, &saved_);
  }
  bool lowered() const { return lowered_ && !held_.empty(); }
  void Free(size_t count) {
    for (size_t i = 0; i < count && !held_.empty(); ++i) {
      close(held_.back());
      held_.pop_back();
    }
  }

 private:
  rlimit saved_{};
  bool lowered_ = false;
  std::vector<int> held_;
};

size_t OpenDescriptors() {
  size_t count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    ++count;
  }
  return count;
}

// Waits (at most 5 s) until this process has no more than `count` descriptors open.
bool WaitForDescriptors(size_t count) {
  for (int i = 0; i < 500; ++i) {
    if (OpenDescriptors() <= count) return true;
    usleep(10000);
  }
  return false;
}

size_t Count(const std::string& text, const std::string& part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

// Tests that accept failing for want of descriptors (EMFILE) neither ends the accept loop nor
// spins it: the waiting client is served once descriptors are free again, the failures are
// retried a few times with waits between (not thousands of times), and logged at most once a
// second.
TEST(TcpService, AcceptsAgainAfterRunningOutOfDescriptors) {
  RunningServices services({}, [](ServeContext& context) {
    std::vector<std::unique_ptr<Service>> list;
    list.push_back(std::make_unique<GreetingService>(context, ConnectionLimits{16, 16}));
    return list;
  });
  ASSERT_TRUE(services.started());
  const int port = services.port(0);
  const size_t idle = OpenDescriptors();
  {
    Client before(port);
    ASSERT_EQ(before.ReadSome(), "hello\n");
  }
  // The server closes its side of that connection on its own thread; a late close would free a
  // descriptor while they are meant to be used up.
  ASSERT_TRUE(WaitForDescriptors(idle));

  auto used_up = std::make_unique<DescriptorsUsedUp>();
  ASSERT_TRUE(used_up->lowered());
  used_up->Free(1);      // room for the client's socket, none for the server's accept
  Client waiting(port);  // the kernel completes the handshake; accept fails with EMFILE
  ASSERT_TRUE(waiting.connected());
  usleep(500000);
  used_up.reset();
  EXPECT_EQ(waiting.ReadSome(), "hello\n");

  const std::string log = services.log();
  std::smatch match;
  ASSERT_TRUE(std::regex_search(log, match, std::regex("accepting again after (\\d+) failed")))
      << log;
  const int failures = std::stoi(match[1]);
  EXPECT_GE(failures, 2) << log;   // retried, not given up
  EXPECT_LE(failures, 20) << log;  // with waits between, not spinning
  const size_t lines = Count(log, "accept failed: ");
  EXPECT_GE(lines, 1u) << log;
  EXPECT_LT(lines, static_cast<size_t>(failures)) << log;
  EXPECT_NE(log.find("Too many open files"), std::string::npos) << log;

  Client after(port);
  EXPECT_EQ(after.ReadSome(), "hello\n");
}

}  // namespace
}  // namespace casino_ops
