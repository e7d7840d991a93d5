// Tests of the package-server connections on the real Net under Wine: the
// package-list request and the delta session against the native casino-ops
// package server that the wrapper starts (tests/net/with_package_server), and
// against scripted peers for the reply time-out.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "delta/rs_package_download.h"
#include "library/stream.h"
#include "library/test_folder.h"
#include "net/net_test_support.h"
#include "net/package_download_list.h"
#include "net/package_server_errors.h"

namespace {

using net_test::OwnerCall;
using net_test::PumpUntil;
using net_test::RecordingOwner;
using net_test::ScriptedPeer;
using Step = ScriptedPeer::Step;

constexpr DWORD kWaitMs = 20000;
constexpr uint32_t kLoopback = 0x7F000001u;

class PackageServerConnectionTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(startup_.ok()); }
  // Every server slot points at `package_port` - 2052, where the connections add 2052.
  void AllSlots(int package_port) {
    for (int i = 0; i < 4; ++i) {
      addresses_[i] = kLoopback;
      ports_[i] = package_port - 2052;
    }
  }
  bool WaitForCalls(size_t count) {
    return PumpUntil([&] { return owner_.calls.size() >= count; }, kWaitMs);
  }

  net_test::ScopedNetStartup startup_;
  RecordingOwner owner_;
  uint32_t addresses_[4] = {};
  int ports_[4] = {};
};

std::string FileText(const Library::Path& path) { return Library::ReadFileBytes(path); }

// Proves that the list request against the package server replaces the queue with the
// installer's entry and its requirement, in that order.
TEST_F(PackageServerConnectionTest, ListFromTheServer) {
  const int port = net_test::EnvInt("CASINO_PACKAGE_PORT");
  ASSERT_NE(port, 0) << "run through tests/net/with_package_server";
  AllSlots(port);
  PackageManagement::Package* queue = new PackageManagement::Package[1];
  queue[0].SetName(L"Lobby");
  uint32_t count = 1;
  PackageDownloadList list(addresses_, ports_, &queue, &count, &owner_);
  ASSERT_TRUE(list.Start());
  ASSERT_TRUE(WaitForCalls(1));
  EXPECT_EQ(owner_.calls, std::vector<OwnerCall>{{OwnerCall::kContinue}})
      << net_test::Describe(owner_.calls);
  ASSERT_EQ(count, 2u);
  EXPECT_EQ(std::wstring(queue[0].Name().Text()), L"Quorvellfetch");
  EXPECT_EQ(std::wstring(queue[1].Name().Text()), L"Lobby");
  delete[] queue;
}

// Proves both passes of the delta session against the package server: sizes, then every
// file of both packages staged byte for byte (the empty file too).
TEST_F(PackageServerConnectionTest, DeltaSessionFetchesThePackages) {
  const int port = net_test::EnvInt("CASINO_PACKAGE_PORT");
  ASSERT_NE(port, 0) << "run through tests/net/with_package_server";
  const Library::Path tree(Library::FromUtf8(net_test::EnvString("CASINO_PACKAGE_TREE").c_str()));
  AllSlots(port);
  Library::TestFolder install;
  PackageManagement::Package queue[2];
  queue[0].SetName(L"Quorvellfetch");
  queue[1].SetName(L"Lobby");
  RSPackageDownload session(addresses_, ports_, queue, 2, &owner_, install.path().Str());
  ASSERT_TRUE(session.Start());
  ASSERT_TRUE(PumpUntil(
      [&] {
        for (const OwnerCall& call : owner_.calls) {
          if (call.kind != OwnerCall::kProgress) return true;
        }
        return false;
      },
      kWaitMs));
  ASSERT_EQ(owner_.calls.back().kind, OwnerCall::kContinue) << net_test::Describe(owner_.calls);
  EXPECT_GT(queue[1].Size(), 70000u + 10u);  // and the package's installed record
  owner_.calls.clear();
  session.Close();
  ASSERT_TRUE(session.Start());
  ASSERT_TRUE(PumpUntil(
      [&] {
        for (const OwnerCall& call : owner_.calls) {
          if (call.kind != OwnerCall::kProgress) return true;
        }
        return false;
      },
      kWaitMs));
  ASSERT_EQ(owner_.calls.back().kind, OwnerCall::kContinue) << net_test::Describe(owner_.calls);
  const Library::Path staged = install.path().Joined(L"_patch");
  EXPECT_EQ(FileText(staged.Joined(L"Lobby\\data\\big.bin")),
            FileText(tree.Joined(L"Lobby\\data\\big.bin")));
  EXPECT_EQ(FileText(staged.Joined(L"Lobby\\lobby.txt")), "lobby text");
  EXPECT_TRUE(Library::IsFile(staged.Joined(L"Lobby\\empty.txt")));
  EXPECT_EQ(FileText(staged.Joined(L"Quorvellfetch\\casino.exe")), "casino client");
}

// Proves that a package server that accepts and never answers fails both connections with 68
// once the reply time-out passes, instead of holding the wizard forever.
TEST_F(PackageServerConnectionTest, SilentServerTimesOut) {
  Net::ScopedTimeoutsForTesting short_reply(10000, 300);
  ScriptedPeer peer({{Step::kHold}});
  AllSlots(peer.port());
  PackageManagement::Package* queue = new PackageManagement::Package[1];
  uint32_t count = 1;
  PackageDownloadList list(addresses_, ports_, &queue, &count, &owner_);
  ASSERT_TRUE(list.Start());
  ASSERT_TRUE(WaitForCalls(1));
  EXPECT_EQ(
      owner_.calls,
      (std::vector<OwnerCall>{{OwnerCall::kReport, package_server::kCommunicationError, false}}))
      << net_test::Describe(owner_.calls);
  EXPECT_EQ(count, 1u);
  delete[] queue;

  owner_.calls.clear();
  Library::TestFolder install;
  PackageManagement::Package packages[1];
  packages[0].SetName(L"Lobby");
  RSPackageDownload session(addresses_, ports_, packages, 1, &owner_, install.path().Str());
  ASSERT_TRUE(session.Start());
  ASSERT_TRUE(WaitForCalls(1));
  EXPECT_EQ(
      owner_.calls,
      (std::vector<OwnerCall>{{OwnerCall::kReport, package_server::kCommunicationError, false}}))
      << net_test::Describe(owner_.calls);
}

// Proves that the reply time-out also ends a transfer that stops halfway: a peer
// that sends the start of a reply and then nothing fails the list request and
// the delta session with 68, as a silent peer does.
TEST_F(PackageServerConnectionTest, ReplyThatStopsHalfwayTimesOut) {
  Net::ScopedTimeoutsForTesting short_reply(10000, 300);
  const struct {
    const char* name;
    std::string first_bytes;  // the start of a reply, then nothing
    bool delta;
  } cases[] = {
      {"list reply, long form announced", std::string("\0\x40\0L", 4), false},
      {"delta package reply, two of eight bytes",
       std::string("\x08"
                   "C",
                   2),
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    owner_.calls.clear();
    ScriptedPeer peer({{Step::kSend, c.first_bytes}, {Step::kHold}});
    AllSlots(peer.port());
    Library::TestFolder install;
    PackageManagement::Package packages[1];
    packages[0].SetName(L"Lobby");
    PackageManagement::Package* queue = new PackageManagement::Package[1];
    uint32_t count = 1;
    std::unique_ptr<PackageDownloadList> list;
    std::unique_ptr<RSPackageDownload> session;
    if (c.delta) {
      session = std::make_unique<RSPackageDownload>(addresses_, ports_, packages, 1, &owner_,
                                                    install.path().Str());
      ASSERT_TRUE(session->Start());
    } else {
      list = std::make_unique<PackageDownloadList>(addresses_, ports_, &queue, &count, &owner_);
      ASSERT_TRUE(list->Start());
    }
    ASSERT_TRUE(WaitForCalls(1));
    EXPECT_EQ(
        owner_.calls,
        (std::vector<OwnerCall>{{OwnerCall::kReport, package_server::kCommunicationError, false}}))
        << net_test::Describe(owner_.calls);
    session.reset();
    list.reset();
    delete[] queue;
  }
}

// Proves that an error reply on the list connection is discarded: the run ends
// only as for a connection lost without a list, and the queue stays as it was.
TEST_F(PackageServerConnectionTest, ListErrorReply) {
  ScriptedPeer peer({{Step::kSend, std::string("\x03\x45\x01", 3)}, {Step::kClose}});
  AllSlots(peer.port());
  PackageManagement::Package* queue = new PackageManagement::Package[1];
  uint32_t count = 1;
  PackageDownloadList list(addresses_, ports_, &queue, &count, &owner_);
  ASSERT_TRUE(list.Start());
  ASSERT_TRUE(WaitForCalls(1));
  EXPECT_EQ(
      owner_.calls,
      (std::vector<OwnerCall>{{OwnerCall::kReport, package_server::kCommunicationError, false}}))
      << net_test::Describe(owner_.calls);
  EXPECT_EQ(count, 1u);
  delete[] queue;
}

}  // namespace
