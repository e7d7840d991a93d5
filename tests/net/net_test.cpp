// Net under Wine: the socket events, the receive buffer and pausing, against
// scripted peers on 127.0.0.1.
#include "net/net.h"

#include <gtest/gtest.h>

#include <string>

#include "net_test_support.h"

namespace {

using net_test::PumpFor;
using net_test::PumpUntil;
using net_test::ScriptedPeer;
using Step = ScriptedPeer::Step;

constexpr DWORD kWaitMs = 10000;

// A Net that records its hooks and consumes what `consume` says.
class ProbeNet : public Net {
 public:
  explicit ProbeNet(int port) : Net(0x7F000001u, port) {}
  using Net::SetServer;

  std::vector<std::string> offers;  // every OnReceive's data
  int connects = 0, connect_failures = 0, disconnects = 0, timeouts = 0;
  std::function<int(const std::string&)> consume = [](const std::string& s) {
    return static_cast<int>(s.size());
  };
  std::function<void()> on_connect;

 protected:
  void OnConnect() override {
    ++connects;
    if (on_connect) on_connect();
  }
  void OnConnectFailed(int) override { ++connect_failures; }
  void OnDisconnect() override { ++disconnects; }
  int OnReceive(const unsigned char* data, int count) override {
    offers.emplace_back(reinterpret_cast<const char*>(data), count);
    return consume(offers.back());
  }
  void OnConnectTimeout() override { ++timeouts; }
};

class NetTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(startup_.ok()); }
  net_test::ScopedNetStartup startup_;
};

// Proves that two Startup calls need two Shutdown calls before the window class goes away.
TEST(NetStartupTest, StartupIsCounted) {
  WNDCLASSW info;
  ASSERT_TRUE(Net::Startup(GetModuleHandleW(nullptr)));
  ASSERT_TRUE(Net::Startup(GetModuleHandleW(nullptr)));
  Net::Shutdown();
  EXPECT_TRUE(GetClassInfoW(GetModuleHandleW(nullptr), L"CasinoNetClass", &info));
  {
    ProbeNet still_usable(1);
    EXPECT_TRUE(still_usable.has_window());
  }
  Net::Shutdown();
  EXPECT_FALSE(GetClassInfoW(GetModuleHandleW(nullptr), L"CasinoNetClass", &info));
}

// Proves that OnReceive returning 0 keeps the bytes: the next read appends behind them and
// offers the whole buffer again; consuming everything then empties it.
TEST_F(NetTest, UnconsumedBytesAreOfferedAgain) {
  ScriptedPeer peer(
      {{Step::kSend, "abc"}, {Step::kWaitSignal}, {Step::kSend, "de"}, {Step::kHold}});
  ProbeNet net(peer.port());
  net.consume = [](const std::string& s) { return s == "abc" ? 0 : static_cast<int>(s.size()); };
  ASSERT_TRUE(net.Connect());
  ASSERT_TRUE(PumpUntil([&] { return !net.offers.empty(); }, kWaitMs));
  EXPECT_EQ(net.offers[0], "abc");
  peer.Signal();
  ASSERT_TRUE(PumpUntil([&] { return net.offers.size() >= 2; }, kWaitMs));
  EXPECT_EQ(net.offers[1], "abcde");
}

// Proves that consuming part of the buffer moves the rest to the front.
TEST_F(NetTest, PartlyConsumedBytesMoveToTheFront) {
  ScriptedPeer peer(
      {{Step::kSend, "abcd"}, {Step::kWaitSignal}, {Step::kSend, "e"}, {Step::kHold}});
  ProbeNet net(peer.port());
  net.consume = [](const std::string& s) { return s == "abcd" ? 3 : static_cast<int>(s.size()); };
  ASSERT_TRUE(net.Connect());
  ASSERT_TRUE(PumpUntil([&] { return !net.offers.empty(); }, kWaitMs));
  peer.Signal();
  ASSERT_TRUE(PumpUntil([&] { return net.offers.size() >= 2; }, kWaitMs));
  EXPECT_EQ(net.offers[1], "de");
}

// Proves that SetPaused(true) stops the delivery of bytes and SetPaused(false) restarts it.
TEST_F(NetTest, PauseStopsAndResumeRestartsDelivery) {
  ScriptedPeer peer({{Step::kWaitSignal}, {Step::kSend, "xyz"}, {Step::kHold}});
  ProbeNet net(peer.port());
  net.on_connect = [&] { net.SetPaused(true); };
  ASSERT_TRUE(net.Connect());
  ASSERT_TRUE(PumpUntil([&] { return net.connects == 1; }, kWaitMs));
  peer.Signal();
  PumpFor(500);
  EXPECT_TRUE(net.offers.empty());
  net.SetPaused(false);
  ASSERT_TRUE(PumpUntil([&] { return !net.offers.empty(); }, kWaitMs));
  EXPECT_EQ(net.offers[0], "xyz");
  EXPECT_EQ(net.disconnects, 0);
}

// Proves that a full buffer that the subclass cannot consume ends the connection as a
// disconnect instead of stalling.
TEST_F(NetTest, FullBufferThatCannotBeConsumedDisconnects) {
  ScriptedPeer peer({{Step::kSend, std::string(1500, 'q')}, {Step::kHold}});
  ProbeNet net(peer.port());
  net.consume = [](const std::string&) { return 0; };
  ASSERT_TRUE(net.Connect());
  ASSERT_TRUE(PumpUntil([&] { return net.disconnects == 1; }, kWaitMs));
  EXPECT_EQ(net.offers.back().size(), 1024u);
  EXPECT_FALSE(net.has_socket());
}

// Proves that a refused connection calls OnConnectFailed and a peer's close OnDisconnect.
TEST_F(NetTest, RefusedAndClosedConnections) {
  net_test::RefusingPort refusing;
  ProbeNet refused(refusing.port());
  if (refused.Connect()) {
    ASSERT_TRUE(PumpUntil([&] { return refused.connect_failures == 1; }, kWaitMs));
  } else {
    EXPECT_EQ(refused.connect_failures, 1);
  }
  EXPECT_EQ(refused.connects, 0);
  EXPECT_FALSE(refused.has_socket());

  ScriptedPeer peer({{Step::kClose}});
  ProbeNet closed(peer.port());
  ASSERT_TRUE(closed.Connect());
  ASSERT_TRUE(PumpUntil([&] { return closed.disconnects == 1; }, kWaitMs));
  EXPECT_EQ(closed.connects, 1);
  EXPECT_TRUE(closed.connected());  // Close keeps the flag
}

// Proves that events of a closed socket still in the queue do not reach the next connection:
// the peer's close after its bytes is not reported once the owner moved on to a new socket.
TEST_F(NetTest, EventsOfAnEarlierSocketAreIgnored) {
  ScriptedPeer first({{Step::kSend, "bye"}, {Step::kClose}});
  ScriptedPeer second({{Step::kHold}});
  ProbeNet net(first.port());
  bool moved_on = false;
  net.consume = [&](const std::string& s) {
    if (!moved_on) {
      moved_on = true;
      Sleep(200);  // let the first peer's close be queued behind this read
      net.Close();
      net.SetServer(0x7F000001u, second.port());
      net.Connect();
    }
    return static_cast<int>(s.size());
  };
  ASSERT_TRUE(net.Connect());
  ASSERT_TRUE(PumpUntil([&] { return net.connects == 2; }, kWaitMs));
  PumpFor(300);
  EXPECT_EQ(net.disconnects, 0);
  EXPECT_TRUE(net.has_socket());
}

// Proves that a connect event carrying WSAETIMEDOUT closes the socket and calls no hook.
TEST_F(NetTest, ConnectEventWithTimeOutOnlyCloses) {
  ScriptedPeer peer({{Step::kHold}});
  ProbeNet net(peer.port());
  ASSERT_TRUE(net.Connect());
  // In place of the real connect event, which (if it comes later) belongs to a closed socket.
  net_test::DropQueuedConnectEvents(net.WindowForTesting());
  PostMessageW(net.WindowForTesting(), Net::kConnectEventMessage, net.SocketForTesting(),
               WSAMAKESELECTREPLY(FD_CONNECT, WSAETIMEDOUT));
  ASSERT_TRUE(PumpUntil([&] { return !net.has_socket(); }, kWaitMs));
  PumpFor(200);
  EXPECT_EQ(net.connects + net.connect_failures + net.disconnects + net.timeouts, 0);
}

// Proves that the connect timer does nothing once the connection has completed.
TEST_F(NetTest, ConnectTimerAfterConnectionDoesNothing) {
  ScriptedPeer peer({{Step::kHold}});
  ProbeNet net(peer.port());
  ASSERT_TRUE(net.Connect());
  ASSERT_TRUE(PumpUntil([&] { return net.connects == 1; }, kWaitMs));
  PostMessageW(net.WindowForTesting(), WM_TIMER, 0, 0);
  PumpFor(200);
  EXPECT_EQ(net.timeouts, 0);
  EXPECT_TRUE(net.has_socket());
}

// Proves that resuming while a connect is pending replaces the connect event, so the attempt
// ends through the connect timer.
TEST_F(NetTest, ResumeWhileConnectingEndsThroughTheTimer) {
  Net::ScopedTimeoutsForTesting short_connect(200, 30000);
  ScriptedPeer peer({{Step::kHold}});
  ProbeNet net(peer.port());
  ASSERT_TRUE(net.Connect());
  net_test::DropQueuedConnectEvents(net.WindowForTesting());
  net.SetPaused(false);
  ASSERT_TRUE(PumpUntil([&] { return net.timeouts == 1; }, kWaitMs));
  EXPECT_EQ(net.connects, 0);
  EXPECT_TRUE(net.has_socket());  // the owner closes it when it retries
}

// Proves that Send hands every byte to the peer and fails without a socket.
TEST_F(NetTest, SendDeliversAllBytes) {
  ScriptedPeer peer({{Step::kReadRequest}, {Step::kHold}});
  ProbeNet net(peer.port());
  std::string request(200, 'r');
  request[0] = static_cast<char>(200);
  net.on_connect = [&] { EXPECT_TRUE(net.Send(request.data(), static_cast<int>(request.size()))); };
  ASSERT_TRUE(net.Connect());
  ASSERT_TRUE(PumpUntil([&] { return peer.received().size() == request.size(); }, kWaitMs));
  EXPECT_EQ(peer.received(), request);
  net.Close();
  EXPECT_FALSE(net.Send("x", 1));
}

// Proves that Send never waits for the peer: bytes beyond what the socket takes are queued
// (Send returns at once, unsent() counts them) and go out in order once the peer reads.
TEST_F(NetTest, SendQueuesWhatThePeerDoesNotYetRead) {
  ScriptedPeer peer({{Step::kWaitSignal}, {Step::kReadToEnd}});
  ProbeNet net(peer.port());
  std::string bytes(1024 * 1024, '\0');
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7 % 253);
  bool sent = false;
  net.on_connect = [&] {
    const int small = 4096;
    setsockopt(net.SocketForTesting(), SOL_SOCKET, SO_SNDBUF, reinterpret_cast<const char*>(&small),
               sizeof(small));
    sent = net.Send(bytes.data(), static_cast<int>(bytes.size()));
  };
  ASSERT_TRUE(net.Connect());
  ASSERT_TRUE(PumpUntil([&] { return net.connects == 1; }, kWaitMs));
  EXPECT_TRUE(sent);
  EXPECT_GT(net.unsent(), 0u);
  peer.Signal();
  ASSERT_TRUE(PumpUntil([&] { return peer.received().size() == bytes.size(); }, kWaitMs))
      << peer.received().size() << " received, " << net.unsent() << " unsent";
  EXPECT_EQ(peer.received(), bytes);
  EXPECT_EQ(net.unsent(), 0u);
  EXPECT_EQ(net.disconnects, 0);
}

}  // namespace
