// VeltraneInstallConnection under Wine, against the native locator service that
// the test's wrapper starts (casino-ops serve, port in CASINO_LOCATOR_PORT) and
// against scripted peers for the replies the service never sends.
#include "net/veltrane_install_connection.h"

#include <gtest/gtest.h>

#include <string>

#include "net/locator_messages.h"
#include "net_test_support.h"

namespace {

using net_test::OwnerCall;
using net_test::PumpFor;
using net_test::PumpUntil;
using net_test::RecordingOwner;
using net_test::ScriptedPeer;
using Step = ScriptedPeer::Step;
using State = VeltraneInstallConnection::State;

constexpr DWORD kWaitMs = 10000;
constexpr uint32_t kLoopback = 0x7F000001u;
constexpr uint32_t kUntouched = 0xDEADBEEFu;

OwnerCall Continue() { return {OwnerCall::kContinue}; }
OwnerCall Report(int id, bool now) { return {OwnerCall::kReport, id, now}; }
OwnerCall Fail(int id) { return {OwnerCall::kFail, id}; }

std::string Bytes(std::initializer_list<int> bytes) {
  std::string s;
  for (int b : bytes) s.push_back(static_cast<char>(b));
  return s;
}

class LocatorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(startup_.ok());
    for (int i = 0; i < 4; ++i) {
      result_addresses_[i] = kUntouched;
      result_ports_[i] = -1;
    }
  }

  // All four locator slots point at `port` on 127.0.0.1.
  void AllSlots(int port) {
    for (int i = 0; i < 4; ++i) {
      locator_addresses_[i] = kLoopback;
      locator_ports_[i] = port;
    }
  }

  // Runs one attempt and waits for the owner's first call.
  void LocateOnce(VeltraneInstallConnection& connection) {
    const size_t before = owner_.calls.size();
    connection.Close();
    if (!connection.Locate()) return;
    ASSERT_TRUE(PumpUntil([&] { return owner_.calls.size() > before; }, kWaitMs))
        << "no owner call";
  }

  std::unique_ptr<VeltraneInstallConnection> Servers(const wchar_t* casino) {
    auto c = std::make_unique<VeltraneInstallConnection>(locator_addresses_, locator_ports_,
                                                         result_addresses_, result_ports_, &owner_);
    c->SetCasinoName(casino);
    return c;
  }
  std::unique_ptr<VeltraneInstallConnection> Text(const wchar_t* casino) {
    auto c = std::make_unique<VeltraneInstallConnection>(locator_addresses_, locator_ports_, &text_,
                                                         &owner_);
    c->SetCasinoName(casino);
    return c;
  }

  net_test::ScopedNetStartup startup_;
  RecordingOwner owner_;
  uint32_t locator_addresses_[4] = {};
  int locator_ports_[4] = {};
  uint32_t result_addresses_[4];
  int result_ports_[4];
  Library::String text_;
};

// The service's tests need the port of the casino-ops locator started by the wrapper.
class LocatorServiceTest : public LocatorTest {
 protected:
  void SetUp() override {
    LocatorTest::SetUp();
    const int port = net_test::EnvInt("CASINO_LOCATOR_PORT");
    ASSERT_NE(port, 0) << "run through tests/net/with_casino_ops";
    AllSlots(port);
  }
};

// Proves that a list with a numeric first server and five names fills the four slots with
// the first server and the first three names.
TEST_F(LocatorServiceTest, NumericFirstServerAndFiveNames) {
  auto connection = Servers(L"Numeric Five");
  LocateOnce(*connection);
  ASSERT_EQ(owner_.calls, std::vector<OwnerCall>{Continue()}) << Describe(owner_.calls);
  const uint32_t addresses[4] = {0x0A010203u, 0x7F000101u, 0x7F000102u, 0x7F000103u};
  const int ports[4] = {16000, 15000, 15000, 15000};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(result_addresses_[i], addresses[i]) << i;
    EXPECT_EQ(result_ports_[i], ports[i]) << i;
  }
}

// Proves that two names without a numeric server fill slots 0 and 1 and leave 2 and 3.
TEST_F(LocatorServiceTest, TwoNamesLeaveTheOtherSlots) {
  auto connection = Servers(L"Two Names");
  LocateOnce(*connection);
  ASSERT_EQ(owner_.calls, std::vector<OwnerCall>{Continue()}) << Describe(owner_.calls);
  EXPECT_EQ(result_addresses_[0], 0x7F000201u);
  EXPECT_EQ(result_addresses_[1], 0x7F000202u);
  EXPECT_EQ(result_ports_[0], 15500);
  EXPECT_EQ(result_addresses_[2], kUntouched);
  EXPECT_EQ(result_addresses_[3], kUntouched);
  EXPECT_EQ(result_ports_[3], -1);
}

// Proves that a text reply fills the text, and that an 'E' to a text request continues with
// the text unchanged.
TEST_F(LocatorServiceTest, TextReplyAndTextError) {
  auto cdn = Text(L"Cdn Casino");
  LocateOnce(*cdn);
  ASSERT_EQ(owner_.calls, std::vector<OwnerCall>{Continue()}) << Describe(owner_.calls);
  EXPECT_STREQ(text_.Text(), L"http://127.0.0.1:8080/<name>/");

  auto refused = Text(L"Error One");  // its text requests are answered with 'E'
  LocateOnce(*refused);
  ASSERT_EQ(owner_.calls, (std::vector<OwnerCall>{Continue(), Continue()}))
      << Describe(owner_.calls);
  EXPECT_STREQ(text_.Text(), L"http://127.0.0.1:8080/<name>/");
}

// Proves the owner call of each error code: 1 and 4 end the run, 2, 3 and others retry, with
// their message ids; an unknown casino is code 1.
TEST_F(LocatorServiceTest, ErrorCodes) {
  const struct {
    const wchar_t* casino;
    OwnerCall expected;
    int kind;
  } cases[] = {
      {L"Error One", Fail(net_messages::kCouldNotLocateServer), kLocatorFailRejected},
      {L"Error Two", Report(net_messages::kIncorrectProtocol, false), kLocatorFailProtocolRetry},
      {L"Error Three", Report(net_messages::kIncorrectProtocol, false), kLocatorFailTimeout},
      {L"Error Four", Fail(net_messages::kIncorrectProtocol), kLocatorFailProtocolFatal},
      {L"Error Nine", Report(net_messages::kUnrecognizedServerError, false),
       kLocatorFailUnrecognized},
      {L"No Such Casino", Fail(net_messages::kCouldNotLocateServer), kLocatorFailRejected},
  };
  for (const auto& c : cases) {
    owner_.calls.clear();
    auto connection = Servers(c.casino);
    LocateOnce(*connection);
    ASSERT_EQ(owner_.calls.size(), 1u) << Describe(owner_.calls);
    EXPECT_EQ(owner_.calls[0], c.expected) << Describe(owner_.calls);
    EXPECT_EQ(connection->failure_kind(), c.kind);
  }
}

// Proves that a reply arriving after the owner moved on (the service closes right after its
// reply) does not fail the next attempt: two locates in a row both continue.
TEST_F(LocatorServiceTest, PeerCloseAfterReplyDoesNotFailTheNextAttempt) {
  auto connection = Servers(L"Numeric Five");
  int continues = 0;
  owner_.on_continue = [&] {
    if (++continues == 1) {
      Sleep(200);  // the service's close is queued behind the reply by now
      connection->Close();
      connection->Locate();
    }
  };
  ASSERT_TRUE(connection->Locate());
  ASSERT_TRUE(PumpUntil([&] { return owner_.calls.size() >= 2; }, kWaitMs));
  PumpFor(300);
  EXPECT_EQ(owner_.calls, (std::vector<OwnerCall>{Continue(), Continue()}))
      << Describe(owner_.calls);
}

// Proves that a 4-byte 'E' reply is "unrecognized" and retried, whatever its code.
TEST_F(LocatorTest, FourByteErrorIsUnrecognized) {
  ScriptedPeer peer({{Step::kReadRequest}, {Step::kSend, Bytes({4, 'E', 1, 0})}, {Step::kHold}});
  AllSlots(peer.port());
  auto connection = Servers(L"Any");
  LocateOnce(*connection);
  EXPECT_EQ(owner_.calls,
            std::vector<OwnerCall>{Report(net_messages::kUnrecognizedServerError, false)})
      << Describe(owner_.calls);
}

// Proves that a refused connection reports "unable to connect" and a peer that closes at once
// a communication error.
TEST_F(LocatorTest, RefusedAndClosedAtOnce) {
  net_test::RefusingPort refusing;
  AllSlots(refusing.port());
  auto refused = Servers(L"Any");
  LocateOnce(*refused);
  ASSERT_EQ(owner_.calls.size(), 1u) << Describe(owner_.calls);
  EXPECT_EQ(owner_.calls[0].kind, OwnerCall::kReport);
  EXPECT_EQ(owner_.calls[0].id, net_messages::kUnableToConnect);

  owner_.calls.clear();
  ScriptedPeer closing({{Step::kClose}});
  AllSlots(closing.port());
  auto closed = Servers(L"Any");
  LocateOnce(*closed);
  ASSERT_EQ(owner_.calls.size(), 1u) << Describe(owner_.calls);
  EXPECT_EQ(owner_.calls[0],
            Report(net_messages::kCommunicationError, false));  // it was connected: no quick retry
}

// Proves that four failures in a row rotate the server index 1, 2, 3, 0 and that the fourth
// report asks for the slow retry.
TEST_F(LocatorTest, FourFailuresRotateTheSlots) {
  net_test::RefusingPort refusing;
  AllSlots(refusing.port());
  auto connection = Servers(L"Any");
  const int expected_index[4] = {1, 2, 3, 0};
  for (int i = 0; i < 4; ++i) {
    LocateOnce(*connection);
    ASSERT_EQ(owner_.calls.size(), static_cast<size_t>(i + 1)) << Describe(owner_.calls);
    EXPECT_EQ(connection->server_index(), expected_index[i]);
    EXPECT_EQ(owner_.calls[i], Report(net_messages::kUnableToConnect, i < 3)) << i;
  }
}

// Proves that a connection that does not complete in time reports a time-out with the quick retry,
// and that nothing of that attempt reaches the owner afterwards.
TEST_F(LocatorTest, ConnectTimeOut) {
  Net::ScopedTimeoutsForTesting short_connect(200, 30000);
  ScriptedPeer peer({{Step::kReadRequest}, {Step::kSend, Bytes({3, 'E', 1})}, {Step::kHold}});
  AllSlots(peer.port());
  auto connection = Servers(L"Any");
  ASSERT_TRUE(connection->Locate());
  // Without its connect event only the timer can end the attempt.
  net_test::DropQueuedConnectEvents(connection->WindowForTesting());
  connection->SetPaused(false);
  ASSERT_TRUE(PumpUntil([&] { return !owner_.calls.empty(); }, kWaitMs));
  PumpFor(300);
  EXPECT_EQ(owner_.calls, std::vector<OwnerCall>{Report(net_messages::kConnectTimedOut, true)})
      << Describe(owner_.calls);
  EXPECT_EQ(connection->failure_kind(), kLocatorFailTimeout);
}

// Proves that a reply delivered in two pieces is parsed once, when whole.
TEST_F(LocatorTest, ReplyInTwoPieces) {
  const std::string reply = Bytes({23, 'C', 0x98, 0x3A, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 7}) +
                            "1.2.3.4";  // one name, "1.2.3.4", port 15000
  ScriptedPeer peer({{Step::kReadRequest},
                     {Step::kSend, reply.substr(0, 9)},
                     {Step::kWaitSignal},
                     {Step::kSend, reply.substr(9)},
                     {Step::kHold}});
  AllSlots(peer.port());
  auto connection = Servers(L"Any");
  ASSERT_TRUE(connection->Locate());
  ASSERT_TRUE(PumpUntil([&] { return connection->state() == State::kAwaitingReply; }, kWaitMs));
  PumpFor(300);  // the first piece arrives and is kept
  EXPECT_TRUE(owner_.calls.empty()) << Describe(owner_.calls);
  peer.Signal();
  ASSERT_TRUE(PumpUntil([&] { return !owner_.calls.empty(); }, kWaitMs));
  EXPECT_EQ(owner_.calls, std::vector<OwnerCall>{Continue()}) << Describe(owner_.calls);
  EXPECT_EQ(result_addresses_[0], 0x01020304u);
  EXPECT_EQ(result_ports_[0], 15000);
}

// Proves that a peer that accepts and never answers fails the attempt with a communication error
// once the reply time-out passes, as a lost connection would.
TEST_F(LocatorTest, SilentPeerTimesOut) {
  Net::ScopedTimeoutsForTesting short_reply(10000, 300);
  ScriptedPeer peer({{Step::kReadRequest}, {Step::kHold}});
  AllSlots(peer.port());
  auto connection = Servers(L"Any");
  LocateOnce(*connection);
  EXPECT_EQ(owner_.calls, std::vector<OwnerCall>{Report(net_messages::kCommunicationError, false)})
      << Describe(owner_.calls);
  EXPECT_EQ(connection->failure_kind(), kLocatorFailCommunication);
}

// Proves the request bytes: length, type, 1, 0, name length, name.
TEST_F(LocatorTest, RequestBytes) {
  ScriptedPeer peer({{Step::kReadRequest}, {Step::kSend, Bytes({3, 'E', 2})}, {Step::kHold}});
  AllSlots(peer.port());
  auto text = Text(L"Demo");
  LocateOnce(*text);
  EXPECT_EQ(peer.received(), Bytes({9, 'U', 1, 0, 4, 'D', 'e', 'm', 'o'}));
}

// Proves that hostile replies end in one owner call and never read past what arrived:
// a wrong type, 'U' on a server request, an empty list, an error reply cut short by the
// server's close, oversized counts, and a stream of bytes longer than the receive buffer.
TEST_F(LocatorTest, HostileReplies) {
  const struct {
    const char* what;
    std::string reply;
    bool closes;
    OwnerCall expected;
  } cases[] = {
      {"unknown type", Bytes({2, 'Z'}), false, Report(net_messages::kCommunicationError, false)},
      {"text on a server request", Bytes({4, 'U', 0, 0}), false,
       Report(net_messages::kCommunicationError, false)},
      {"empty list", Bytes({15, 'C', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}), false,
       Report(net_messages::kCouldNotLocateServer, false)},
      {"short error, then close", Bytes({3, 'E'}), true,
       Report(net_messages::kUnrecognizedServerError, false)},
      {"names promised, then close", Bytes({15, 'C', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 200, 50}),
       true, Report(net_messages::kCommunicationError, false)},
      {"endless name",
       Bytes({0, 'C', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 255}) + std::string(2000, '1'), false,
       Continue()},
  };
  for (const auto& c : cases) {
    owner_.calls.clear();
    std::vector<Step> script = {{Step::kReadRequest}, {Step::kSend, c.reply}};
    script.push_back({c.closes ? Step::kClose : Step::kHold});
    ScriptedPeer peer(script);
    AllSlots(peer.port());
    auto connection = Servers(L"Any");
    LocateOnce(*connection);
    PumpFor(200);  // anything more that arrives must not cause a second call
    EXPECT_EQ(owner_.calls, std::vector<OwnerCall>{c.expected})
        << c.what << ": " << Describe(owner_.calls);
  }
}

}  // namespace
