// Tests of the package-server connections on the real Net under Wine: the
// package-list request and the delta session against the native casino-ops
// package server that the wrapper starts (tests/net/with_package_server), and
// against scripted peers for the reply time-out: it counts only the server's
// silence, never the installer's own work, and a server that stops reading ends
// in the time-out and the retry while the wizard's thread stays free.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "delta/rs_package_download.h"
#include "library/path.h"
#include "library/stream.h"
#include "library/test_folder.h"
#include "net/delta_server_messages.h"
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
  RSPackageDownload session(addresses_, ports_, queue, 2, &owner_,
                            PackageManagement::InstallLayout(install.path().Str()));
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
  RSPackageDownload session(addresses_, ports_, packages, 1, &owner_,
                            PackageManagement::InstallLayout(install.path().Str()));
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
      session = std::make_unique<RSPackageDownload>(
          addresses_, ports_, packages, 1, &owner_,
          PackageManagement::InstallLayout(install.path().Str()));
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

// --- The delta session against scripted servers that answer one request at a time.

using Script = std::vector<Step>;

struct ServedFile {
  std::string name;
  std::string content;
};

// The file's answer as a sequential server sends it: the file start, then raw data of
// `piece` bytes a message, `pause_ms` apart.
Script Answer(const ServedFile& file, size_t piece, int pause_ms) {
  Script script = {
      {Step::kSend, delta_wire::FileStart(static_cast<uint32_t>(file.content.size()))}};
  for (size_t at = 0; at < file.content.size(); at += piece) {
    if (pause_ms > 0) script.push_back({Step::kPause, std::to_string(pause_ms)});
    script.push_back({Step::kSend, delta_wire::Data('R', -1, file.content.substr(at, piece))});
  }
  return script;
}

std::string ListOf(const std::vector<ServedFile>& files) {
  uint32_t size = 0;
  std::string entries;
  for (const ServedFile& file : files) {
    size += static_cast<uint32_t>(file.content.size());
    entries += delta_wire::Entry(file.name, file.content);
  }
  return delta_wire::Reply(1, static_cast<uint8_t>(files.size()), size) + entries +
         delta_wire::EndOfList();
}

// First pass: the package request, the list, then the client's close.
Script ListOnly(const std::vector<ServedFile>& files) {
  return {{Step::kReadRequest}, {Step::kSend, ListOf(files)}, {Step::kReadToEnd}};
}

// Second pass: the list, then each file's request and checksums read, and only then its
// answer sent, as a server that reads one request at a time does.
Script OneRequestAtATime(const std::vector<ServedFile>& files, size_t piece, int pause_ms) {
  Script script = {{Step::kReadRequest}, {Step::kSend, ListOf(files)}};
  for (const ServedFile& file : files) {
    script.push_back({Step::kReadRequest});
    script.push_back({Step::kReadChecksums});
    const Script answer = Answer(file, piece, pause_ms);
    script.insert(script.end(), answer.begin(), answer.end());
  }
  script.push_back({Step::kReadToEnd});
  return script;
}

bool EndedOtherThanByProgress(const RecordingOwner& owner) {
  for (const OwnerCall& call : owner.calls) {
    if (call.kind != OwnerCall::kProgress) return true;
  }
  return false;
}

// Both passes of one package; true when both ended in ContinueDownload.
bool RunBothPasses(RSPackageDownload* session, RecordingOwner* owner) {
  for (int pass = 0; pass < 2; ++pass) {
    owner->calls.clear();
    session->Close();
    if (!session->Start()) return false;
    if (!PumpUntil([&] { return EndedOtherThanByProgress(*owner); }, kWaitMs)) return false;
    if (owner->calls.back().kind != OwnerCall::kContinue) return false;
  }
  return true;
}

constexpr int kShortReplyMs = 300;

// The installer's own work (digests, checksum lists) taking twice the reply time-out.
void SlowOwnWork() { Sleep(2 * kShortReplyMs); }

std::string Pattern(size_t size, int seed) {
  std::string out(size, '\0');
  for (size_t i = 0; i < size; ++i) out[i] = static_cast<char>((i * 31 + seed) % 251);
  return out;
}

// Proves that the reply time-out counts only the server's silence: a server slower in
// total than the time-out but never silent that long finishes; so does a session whose
// own work takes longer than the time-out; and requests sent ahead of the data are
// answered right by a server that reads one request at a time (every file staged byte for
// byte, both passes ending in ContinueDownload).
TEST_F(PackageServerConnectionTest, ReplyTimeOutCountsOnlyTheServersSilence) {
  const std::vector<ServedFile> one = {{"data/new.bin", Pattern(1600, 1)}};
  const std::vector<ServedFile> three = {
      {"a.bin", Pattern(700, 2)}, {"empty.txt", ""}, {"sub/c.bin", Pattern(300, 3)}};
  const struct {
    const char* name;
    std::vector<ServedFile> files;
    int pause_ms;    // between the server's data messages
    void (*work)();  // the session's own work, slowed down
  } cases[] = {
      {"slow but steady server", one, kShortReplyMs / 3, nullptr},
      {"own work longer than the time-out", one, 0, &SlowOwnWork},
      {"requests ahead, one request read at a time", three, 0, nullptr},
  };
  Net::ScopedTimeoutsForTesting short_reply(10000, kShortReplyMs);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DeltaSession::ScopedWorkHookForTesting work(c.work);
    ScriptedPeer peer(
        std::vector<Script>{ListOnly(c.files), OneRequestAtATime(c.files, 200, c.pause_ms)});
    AllSlots(peer.port());
    Library::TestFolder install;
    PackageManagement::Package packages[1];
    packages[0].SetName(L"Lobby");
    RSPackageDownload session(addresses_, ports_, packages, 1, &owner_,
                              PackageManagement::InstallLayout(install.path().Str()));
    EXPECT_TRUE(RunBothPasses(&session, &owner_)) << net_test::Describe(owner_.calls);
    for (const ServedFile& file : c.files) {
      std::wstring name = Library::FromAnsi(file.name.c_str()).Text();
      for (wchar_t& ch : name) ch = ch == L'/' ? L'\\' : ch;
      EXPECT_EQ(FileText(install.path().Joined(L"_patch\\Lobby").Joined(name.c_str())),
                file.content)
          << file.name;
    }
  }
}

std::unique_ptr<RSPackageDownload>* g_cancel_slot = nullptr;

// What the wizard's Cancel does to the session: drops it, from the message loop.
void CALLBACK CancelFromTheLoop(HWND, UINT, UINT_PTR id, DWORD) {
  KillTimer(nullptr, id);
  if (g_cancel_slot != nullptr) g_cancel_slot->reset();
}

// Proves that a server that stops reading during the checksum upload leaves the wizard's
// thread free: the upload waits queued, Cancel (the session dropped from the message loop)
// answers within a second, and without Cancel the reply time-out ends the attempt in
// "Communication error." (68, a retry), after which the retry fetches the file.
TEST_F(PackageServerConnectionTest, ServerThatStopsReadingTimesOutAndCancelAnswers) {
  Library::TestFolder install;
  // An installed copy whose checksums (21 bytes a 512-byte block) far exceed the buffers of
  // both sockets.
  const Library::Path installed = install.path().Joined(L"data\\big.bin");
  ASSERT_TRUE(Library::CreateDirectoryTree(installed, true));
  ASSERT_TRUE(Library::WriteFileBytes(installed, Pattern(8 * 1024 * 1024, 4)));
  const std::vector<ServedFile> files = {{"data/big.bin", Pattern(900, 5)}};
  // The second pass's package request, list and file request are read; then nothing.
  const Script stops_reading = {{Step::kReadRequest},
                                {Step::kSend, ListOf(files)},
                                {Step::kReadRequest},
                                {Step::kWaitSignal},
                                {Step::kClose}};
  ScriptedPeer peer(std::vector<Script>{ListOnly(files), stops_reading, ListOnly(files),
                                        stops_reading, OneRequestAtATime(files, 200, 0)});
  AllSlots(peer.port());
  PackageManagement::Package packages[1];
  packages[0].SetName(L"Lobby");
  // Starts the second pass with a small send buffer and waits until the upload is queued.
  auto stall = [&](RSPackageDownload* session) {
    owner_.calls.clear();
    session->Close();
    if (!session->Start()) return false;
    const int small = 4096;
    setsockopt(session->SocketForTesting(), SOL_SOCKET, SO_SNDBUF,
               reinterpret_cast<const char*>(&small), sizeof(small));
    return PumpUntil([&] { return session->unsent() > 0 || EndedOtherThanByProgress(owner_); },
                     kWaitMs) &&
           session->unsent() > 0;
  };
  {
    Net::ScopedTimeoutsForTesting long_reply(10000, 10000);
    auto session =
        std::make_unique<RSPackageDownload>(addresses_, ports_, packages, 1, &owner_,
                                            PackageManagement::InstallLayout(install.path().Str()));
    ASSERT_TRUE(session->Start());
    ASSERT_TRUE(PumpUntil([&] { return EndedOtherThanByProgress(owner_); }, kWaitMs));
    ASSERT_TRUE(stall(session.get())) << net_test::Describe(owner_.calls);
    g_cancel_slot = &session;
    SetTimer(nullptr, 0, 10, &CancelFromTheLoop);
    EXPECT_TRUE(PumpUntil([&] { return session == nullptr; }, 1000));
    g_cancel_slot = nullptr;
    EXPECT_FALSE(EndedOtherThanByProgress(owner_)) << net_test::Describe(owner_.calls);
    peer.Signal();
  }
  RSPackageDownload session(addresses_, ports_, packages, 1, &owner_,
                            PackageManagement::InstallLayout(install.path().Str()));
  {
    Net::ScopedTimeoutsForTesting short_reply(10000, kShortReplyMs);
    owner_.calls.clear();
    ASSERT_TRUE(session.Start());
    ASSERT_TRUE(PumpUntil([&] { return EndedOtherThanByProgress(owner_); }, kWaitMs));
    ASSERT_TRUE(stall(&session)) << net_test::Describe(owner_.calls);
    ASSERT_TRUE(PumpUntil([&] { return EndedOtherThanByProgress(owner_); }, kWaitMs));
    EXPECT_EQ(owner_.calls.back(),
              (OwnerCall{OwnerCall::kReport, package_server::kCommunicationError, false}))
        << net_test::Describe(owner_.calls);
  }
  peer.Signal();
  // The retry: the same session connects again for the second pass and finishes (the
  // scripted server reads the upload slower than the short time-out allows).
  owner_.calls.clear();
  session.Close();
  ASSERT_TRUE(session.Start());
  ASSERT_TRUE(PumpUntil([&] { return EndedOtherThanByProgress(owner_); }, kWaitMs));
  EXPECT_EQ(owner_.calls.back().kind, OwnerCall::kContinue) << net_test::Describe(owner_.calls);
  EXPECT_EQ(FileText(install.path().Joined(L"_patch\\Lobby\\data\\big.bin")), files[0].content);
}

// The gate that holds the session's file work on its worker thread, and the calls that
// passed it.
HANDLE g_work_gate = nullptr;
std::atomic<int> g_gated_calls{0};

void GatedWork() {
  WaitForSingleObject(g_work_gate, kWaitMs);
  ++g_gated_calls;
}

// Proves that the session's hashing runs off the wizard's thread: while the worker is held
// in the scan of the list, no reply is awaited and Cancel (the session dropped from the
// message loop) answers within a second; the scan, let go afterwards, changes nothing (no
// owner call, and the right installed copy is never copied into staging).
TEST_F(PackageServerConnectionTest, CancelAnswersWhileTheWorkerHashes) {
  Library::TestFolder install;
  const std::vector<ServedFile> files = {{"data/right.bin", Pattern(5000, 6)}};
  const Library::Path installed = install.path().Joined(L"data\\right.bin");
  ASSERT_TRUE(Library::CreateDirectoryTree(installed, true));
  ASSERT_TRUE(Library::WriteFileBytes(installed, files[0].content));
  const Script list_then_wait = {
      {Step::kReadRequest}, {Step::kSend, ListOf(files)}, {Step::kWaitSignal}, {Step::kClose}};
  ScriptedPeer peer(std::vector<Script>{ListOnly(files), list_then_wait});
  AllSlots(peer.port());
  PackageManagement::Package packages[1];
  packages[0].SetName(L"Lobby");
  Library::ScopedHandle gate(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  ASSERT_TRUE(gate);
  g_work_gate = gate.Get();
  g_gated_calls = 0;
  auto session =
      std::make_unique<RSPackageDownload>(addresses_, ports_, packages, 1, &owner_,
                                          PackageManagement::InstallLayout(install.path().Str()));
  ASSERT_TRUE(session->Start());
  ASSERT_TRUE(PumpUntil([&] { return EndedOtherThanByProgress(owner_); }, kWaitMs));
  ASSERT_EQ(owner_.calls.back().kind, OwnerCall::kContinue) << net_test::Describe(owner_.calls);
  owner_.calls.clear();
  {
    DeltaSession::ScopedWorkHookForTesting work(&GatedWork);
    session->Close();
    ASSERT_TRUE(session->Start());
    ASSERT_TRUE(
        PumpUntil([&] { return session->session().state() == DeltaSession::kScanning; }, kWaitMs));
    EXPECT_FALSE(session->session().AwaitingServer());
    g_cancel_slot = &session;
    SetTimer(nullptr, 0, 10, &CancelFromTheLoop);
    EXPECT_TRUE(PumpUntil([&] { return session == nullptr; }, 1000));
    g_cancel_slot = nullptr;
    SetEvent(gate.Get());
    // The staging copy's digest, then the installed copy's: the scan ends on its own.
    EXPECT_TRUE(PumpUntil([&] { return g_gated_calls.load() >= 2; }, kWaitMs));
    PumpUntil([] { return false; }, 200);
  }
  EXPECT_TRUE(owner_.calls.empty()) << net_test::Describe(owner_.calls);
  EXPECT_FALSE(Library::PathExists(install.path().Joined(L"_patch\\Lobby\\data\\right.bin")));
  peer.Signal();
  g_work_gate = nullptr;
}

}  // namespace
