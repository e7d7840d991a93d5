// The package-list request and the delta session on the real Net under Wine
// against a hostile package server: a scripted peer that plays one table row's
// byte streams (traversal and device names, counts and lengths that lie, split
// blocks that do not decode, block references out of range, error replies with
// extra bytes, version 0, silence, a close in the middle of a message).
//
// Each row checks the final call to the owner, that its code reads as the row's
// text through the wizard's table of status texts and string table, and that
// nothing changed in a sentinel folder around the install folder except inside
// the package's staging folder.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <cwctype>
#include <map>
#include <string>
#include <vector>

#include "delta/md4.h"
#include "delta/rs_package_download.h"
#include "library/path.h"
#include "library/resources.h"
#include "library/stream.h"
#include "library/test_folder.h"
#include "library/win_handles.h"
#include "net/delta_server_messages.h"
#include "net/net_test_support.h"
#include "net/package_download_list.h"
#include "wizard/status_texts.h"

namespace {

using net_test::OwnerCall;
using net_test::PumpUntil;
using net_test::RecordingOwner;
using net_test::ScriptedPeer;
using Step = ScriptedPeer::Step;
using Script = std::vector<Step>;

constexpr DWORD kWaitMs = 20000;
constexpr uint32_t kLoopback = 0x7F000001u;
// The token a row's bytes use for the sentinel folder's absolute path.
constexpr char kRootToken[] = "{ROOT}";

using delta_wire::Data;
using delta_wire::Digest;
using delta_wire::EndOfList;
using delta_wire::Entry;
using delta_wire::Error;
using delta_wire::FileStart;
using delta_wire::Le32;
using delta_wire::Message;
using delta_wire::Reply;

// The package "Lobby" has one file, data/big.bin; its installed copy (the basis of
// block references) is 1024 bytes of 'b'.
constexpr char kFileName[] = "data/big.bin";
const std::string kInstalled(1024, 'b');
const std::string kContent = "the new content of big.bin";
const std::string kBlockContent = std::string(512, 'b') + "tail";

std::string ListOf(const std::string& content, uint32_t package_size) {
  return Reply(1, 1, package_size) + Entry(kFileName, content) + EndOfList();
}

// `count` file entries named f0.txt, f1.txt, ...
std::string ManyEntries(int count) {
  std::string out;
  for (int i = 0; i < count; ++i) out += Entry("f" + std::to_string(i) + ".txt");
  return out;
}

// A package-list reply ('L', short form) with the given "Requires: " names.
std::string ListReply(const std::vector<std::string>& names, uint8_t claimed_entries) {
  std::string body = "L";
  body += '\0';                   // no name
  body += std::string(12, '\0');  // three unused numbers
  body += static_cast<char>(claimed_entries);
  for (const std::string& name : names) {
    const std::string key = "Requires: " + name;
    body += static_cast<char>(key.size()) + key + std::string{'\x01', '1'};
  }
  return Message(body);
}

// --- Scripts

// After its bytes a script either waits for the client to close (at most 10 s;
// the reply time-out of these tests is 2 s) or closes first.
enum class End { kWait, kClose };

Script Play(const std::string& bytes, End end = End::kWait) {
  Script script = {{Step::kReadRequest}};
  if (!bytes.empty()) script.push_back({Step::kSend, bytes});
  script.push_back({end == End::kWait ? Step::kReadToEnd : Step::kClose});
  return script;
}

// The second pass: the list, then (after the client's file request) the file's bytes.
Script PlayFile(const std::string& list, const std::string& file, End end = End::kWait) {
  return {{Step::kReadRequest}, {Step::kSend, list},
          {Step::kReadRequest}, {Step::kReadChecksums},
          {Step::kSend, file},  {end == End::kWait ? Step::kReadToEnd : Step::kClose}};
}

enum class Road { kList, kDelta };

struct HostileCase {
  const char* name;
  Road road;
  std::vector<Script> scripts;   // one per connection
  OwnerCall::Kind outcome;       // the last call to the owner
  StatusCode code;               // for kReport and kFail
  const wchar_t* text;           // what the player reads
  const char* staged = nullptr;  // a staging copy of data/big.bin left by an earlier run
};

std::vector<HostileCase> Cases() {
  const std::string list = ListOf(kContent, static_cast<uint32_t>(kContent.size()));
  // A list naming one file, and its data for a client that took the name.
  const auto delta_name = [](const std::string& name) {
    const std::string named = Reply(1, 1, 26) + Entry(name, kContent) + EndOfList();
    return std::vector<Script>{Play(named),
                               PlayFile(named, FileStart(26) + Data('R', -1, kContent))};
  };
  const auto list_name = [](const std::string& name) {
    return std::vector<Script>{Play(ListReply({name}, 1))};
  };
  const wchar_t* kCommunication = L"Communication error.";
  const OwnerCall::Kind kReport = OwnerCall::kReport;
  // clang-format off
  return {
    // Two well-behaved servers: the table's own check that staging is allowed.
    {"good raw file", Road::kDelta,
     {Play(list), PlayFile(list, FileStart(26) + Data('R', -1, kContent))},
     OwnerCall::kContinue, StatusCode::kNone, nullptr},
    {"good block reference", Road::kDelta,
     {Play(ListOf(kBlockContent, 516)),
      PlayFile(ListOf(kBlockContent, 516), FileStart(516) + Data('R', 0, "") + Data('R', -1, "tail"))},
     OwnerCall::kContinue, StatusCode::kNone, nullptr},
    {"good list", Road::kList, {Play(ListReply({"Lobby"}, 1))},
     OwnerCall::kContinue, StatusCode::kNone, nullptr},

    // Names that would leave the staging folder, or name a device.
    {"parent name", Road::kDelta, delta_name("..\\x"), kReport, StatusCode::kCommunicationError, kCommunication},
    {"parents up to the sentinel", Road::kDelta, delta_name("../../../escape.txt"), kReport, StatusCode::kCommunicationError, kCommunication},
    {"parent inside a path", Road::kDelta, delta_name("data\\..\\..\\..\\..\\escape.txt"), kReport, StatusCode::kCommunicationError, kCommunication},
    {"drive name", Road::kDelta, delta_name("C:\\escape.txt"), kReport, StatusCode::kCommunicationError, kCommunication},
    {"absolute path into the sentinel", Road::kDelta, delta_name(std::string(kRootToken) + "\\escape.txt"), kReport, StatusCode::kCommunicationError, kCommunication},
    {"drive-relative name", Road::kDelta, delta_name("C:escape.txt"), kReport, StatusCode::kCommunicationError, kCommunication},
    {"server share", Road::kDelta, delta_name("\\\\server\\share\\x"), kReport, StatusCode::kCommunicationError, kCommunication},
    {"rooted backslash", Road::kDelta, delta_name("\\escape.txt"), kReport, StatusCode::kCommunicationError, kCommunication},
    {"rooted slash", Road::kDelta, delta_name("/escape.txt"), kReport, StatusCode::kCommunicationError, kCommunication},
    {"device CON", Road::kDelta, delta_name("CON"), kReport, StatusCode::kCommunicationError, kCommunication},
    {"device in a folder", Road::kDelta, delta_name("data\\aux.txt"), kReport, StatusCode::kCommunicationError, kCommunication},
    {"device lpt1", Road::kDelta, delta_name("lpt1"), kReport, StatusCode::kCommunicationError, kCommunication},
    {"empty name", Road::kDelta, delta_name(""), kReport, StatusCode::kCommunicationError, kCommunication},
    {"parent name only in the second list", Road::kDelta,
     {Play(list), PlayFile(Reply(1, 1, 26) + Entry("../../escape.txt", kContent) + EndOfList(),
                           FileStart(26) + Data('R', -1, kContent))},
     kReport, StatusCode::kCommunicationError, kCommunication},
    {"list: parent package", Road::kList, list_name("..\\x"), kReport, StatusCode::kCommunicationError, kCommunication},
    {"list: drive package", Road::kList, list_name("C:\\x"), kReport, StatusCode::kCommunicationError, kCommunication},
    {"list: package with a folder", Road::kList, list_name("a\\b"), kReport, StatusCode::kCommunicationError, kCommunication},
    {"list: device package", Road::kList, list_name("CON"), kReport, StatusCode::kCommunicationError, kCommunication},
    {"list: empty package", Road::kList, list_name(""), kReport, StatusCode::kCommunicationError, kCommunication},

    // Counts and lengths that lie.
    {"more entries than the count", Road::kDelta,
     {Play(Reply(1, 1, 2) + Entry("a.txt") + Entry("b.txt") + EndOfList())},
     kReport, StatusCode::kCommunicationError, kCommunication},
    {"256 entries for a count of 255", Road::kDelta,
     {Play(Reply(1, 255, 256) + ManyEntries(256) + EndOfList())},
     kReport, StatusCode::kCommunicationError, kCommunication},
    {"entries with a count of 0", Road::kDelta,
     {Play(Reply(1, 0, 1) + Entry("a.txt") + EndOfList())},
     kReport, StatusCode::kCommunicationError, kCommunication},
    {"file entry without its terminator", Road::kDelta,
     {Play(Reply(1, 1, 1) + Message("F" + Digest("x") + "abc"))},
     kReport, StatusCode::kCommunicationError, kCommunication},
    {"data message shorter than its header", Road::kDelta,
     {Play(list), PlayFile(list, FileStart(26) + Message("BR"))},
     kReport, StatusCode::kCommunicationError, kCommunication},
    {"package size far beyond its files", Road::kDelta,
     {Play(ListOf(kContent, 0xFFFFFFFFu)),
      PlayFile(ListOf(kContent, 0xFFFFFFFFu), FileStart(26) + Data('R', -1, kContent))},
     OwnerCall::kContinue, StatusCode::kNone, nullptr},
    {"file start far beyond its data", Road::kDelta,
     {Play(list), PlayFile(list, FileStart(0xFFFFFFFFu) + Data('R', -1, kContent), End::kClose)},
     kReport, StatusCode::kCommunicationError, kCommunication},
    {"list: more entries claimed than sent", Road::kList,
     {Play(ListReply({"Lobby"}, 5))}, kReport, StatusCode::kCommunicationError, kCommunication},
    {"list: reply longer than the buffer", Road::kList,
     {Play(std::string("\0\xD0\x07" "L", 4) + std::string(200, 'x'))},
     kReport, StatusCode::kCommunicationError, kCommunication},

    // Data that does not fit the file it claims to be.
    {"file shorter than its staging copy", Road::kDelta,
     {Play(list), PlayFile(list, FileStart(26) + Data('R', -1, kContent))},
     kReport, StatusCode::kPackageTransferProblem, L"There was a problem transfering the package.",
     "a staging copy longer than the 26 bytes the server announces for the file"},
    {"data past the announced size", Road::kDelta,
     {Play(list), PlayFile(list, FileStart(10) + Data('R', -1, std::string(20, 'd')))},
     kReport, StatusCode::kCannotSavePackage, L"Unable to save package."},
    {"data past the size in two messages", Road::kDelta,
     {Play(list), PlayFile(list, FileStart(10) + Data('R', -1, "123456") + Data('R', -1, "123456"))},
     kReport, StatusCode::kCannotSavePackage, L"Unable to save package."},
    {"split block that does not decode", Road::kDelta,
     {Play(list), PlayFile(list, FileStart(26) + Data('S', -1, std::string(40, '\xFF')) +
                                 Data('C', -1, std::string(3, '\xFF')))},
     kReport, StatusCode::kCannotSavePackage, L"Unable to save package."},
    {"block reference past the end of the file", Road::kDelta,
     {Play(list), PlayFile(list, FileStart(100) + Data('R', 0, ""))},
     kReport, StatusCode::kDownloadFilesError, L"Error downloading files."},
    {"block reference out of range", Road::kDelta,
     {Play(list), PlayFile(list, FileStart(600) + Data('R', 0x7FFFFFFF, "") +
                                 Data('R', -1, std::string(88, 'e')))},
     kReport, StatusCode::kDownloadFilesError, L"Error downloading files."},
    {"block reference without an installed copy", Road::kDelta,
     {Play(Reply(1, 1, 26) + Entry("fresh.bin", kContent) + EndOfList()),
      PlayFile(Reply(1, 1, 26) + Entry("fresh.bin", kContent) + EndOfList(),
               FileStart(26) + Data('R', 0, ""))},
     kReport, StatusCode::kCommunicationError, kCommunication},

    // Error replies, version 0, other messages.
    {"error with extra bytes", Road::kDelta, {Play(Error(2) + "x")},
     kReport, StatusCode::kUnrecognizedServerError, L"Unrecognized server error."},
    {"error: unavailable", Road::kDelta, {Play(Error(1))},
     kReport, StatusCode::kServerUnavailable, L"The package server is currently unavailable."},
    {"error: unknown package", Road::kDelta, {Play(Error(2))},
     OwnerCall::kFail, StatusCode::kPackageNotFound, L"The package was not found."},
    {"error: resume beyond the end", Road::kDelta, {Play(list), PlayFile(list, Error(19))},
     kReport, StatusCode::kPackageTransferProblem, L"There was a problem transfering the package."},
    {"error: unknown code", Road::kDelta, {Play(Error(99))},
     kReport, StatusCode::kUnrecognizedServerError, L"Unrecognized server error."},
    {"version 0", Road::kDelta, {Play(Reply(0, 1, 26) + Entry(kFileName, kContent) + EndOfList())},
     kReport, StatusCode::kIncorrectProtocol, L"Incorrect Server Protocol."},
    {"message of another type", Road::kDelta, {Play(Message("Zz"))},
     kReport, StatusCode::kCommunicationError, kCommunication},
    {"length byte 1", Road::kDelta, {Play(std::string{'\x01', 'C'})},
     kReport, StatusCode::kCommunicationError, kCommunication},
    // An error on the list connection is discarded like any other message that
    // is no list: the run waits on and retries as for no answer.
    {"list: error with extra bytes", Road::kList, {Play(Error(2) + "x")},
     kReport, StatusCode::kCommunicationError, kCommunication},
    {"list: error unknown package", Road::kList, {Play(Error(2))},
     kReport, StatusCode::kCommunicationError, kCommunication},
    {"list: reply of another type", Road::kList, {Play(Message("Zz"))},
     kReport, StatusCode::kCommunicationError, kCommunication},

    // Silence and closes.
    {"silence after connect", Road::kDelta, {Play("")},
     kReport, StatusCode::kCommunicationError, kCommunication},
    {"silence in the middle of a file", Road::kDelta,
     {Play(list), PlayFile(list, FileStart(26) + Data('R', -1, "the new"))},
     kReport, StatusCode::kCommunicationError, kCommunication},
    {"close in the middle of a message", Road::kDelta, {Play(list.substr(0, 12), End::kClose)},
     kReport, StatusCode::kCommunicationError, kCommunication},
    {"close in the middle of a file", Road::kDelta,
     {Play(list), PlayFile(list, FileStart(26) + Data('R', -1, "the new"), End::kClose)},
     kReport, StatusCode::kCommunicationError, kCommunication},
    {"list: silence after connect", Road::kList, {Play("")},
     kReport, StatusCode::kCommunicationError, kCommunication},
    {"list: close in the middle of a message", Road::kList,
     {Play(ListReply({"Lobby"}, 1).substr(0, 9), End::kClose)},
     kReport, StatusCode::kCommunicationError, kCommunication},
  };
  // clang-format on
}

// Every file and folder below `root` (relative path -> content; folders map to "/").
using Tree = std::map<std::wstring, std::string>;

void Scan(const std::wstring& root, const std::wstring& relative, Tree* tree) {
  const std::wstring folder = relative.empty() ? root : root + L"\\" + relative;
  WIN32_FIND_DATAW found;
  Library::FindHandle find((folder + L"\\*").c_str(), &found);
  if (!find.IsValid()) return;
  do {
    const std::wstring name = found.cFileName;
    if (name == L"." || name == L"..") continue;
    const std::wstring path = relative.empty() ? name : relative + L"\\" + name;
    if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
      (*tree)[path] = "/";
      Scan(root, path, tree);
    } else {
      (*tree)[path] =
          Library::ReadFileBytes(Library::Path(Library::String((root + L"\\" + path).c_str())));
    }
  } while (find.Next(&found));
}

bool Under(const std::wstring& path, const std::wstring& folder) {
  return path.size() >= folder.size() &&
         std::equal(folder.begin(), folder.end(), path.begin(),
                    [](wchar_t a, wchar_t b) { return towlower(a) == towlower(b); });
}

// The changes between two scans that lie outside `allowed` (a prefix ending in '\').
std::vector<std::wstring> ChangesOutside(const Tree& before, const Tree& after,
                                         const std::wstring& allowed) {
  std::vector<std::wstring> changes;
  for (const auto& [path, content] : after) {
    const auto old = before.find(path);
    if (old != before.end() && old->second == content) continue;
    if (Under(path + L"\\", allowed)) continue;
    // The folders on the way to the staging folder may be made.
    if (content == "/" && Under(allowed, path + L"\\")) continue;
    changes.push_back(L"changed: " + path);
  }
  for (const auto& [path, content] : before) {
    if (after.count(path) == 0 && !Under(path + L"\\", allowed)) {
      changes.push_back(L"removed: " + path);
    }
  }
  return changes;
}

std::string Narrow(const std::wstring& text) { return Library::ToAnsi(text.c_str()); }

std::wstring TextOf(StatusCode code) {
  Library::String text;
  Library::LoadResourceString(GetModuleHandleW(nullptr), StatusTextId(code), text, 1024);
  return text.Text();
}

// `stream` with the sentinel's path in place of kRootToken, each message that
// grew with its length byte fixed.
std::string WithRoot(const std::string& stream, const std::string& root) {
  if (stream.find(kRootToken) == std::string::npos) return stream;
  std::string out;
  size_t at = 0;
  while (at < stream.size()) {
    const size_t length = static_cast<unsigned char>(stream[at]);
    if (length < 2 || at + length > stream.size()) return out + stream.substr(at);
    std::string message = stream.substr(at + 1, length - 1);
    const size_t token = message.find(kRootToken);
    if (token != std::string::npos) message.replace(token, std::strlen(kRootToken), root);
    out += Message(message);
    at += length;
  }
  return out;
}

void PrintTo(const HostileCase& row, std::ostream* out) { *out << row.name; }

class HostileServerTest : public ::testing::TestWithParam<HostileCase> {
 protected:
  void SetUp() override { ASSERT_TRUE(startup_.ok()); }

  net_test::ScopedNetStartup startup_;
  RecordingOwner owner_;
};

// The last non-progress call after `from`, once one arrived.
bool WaitForOutcome(RecordingOwner& owner, size_t from, OwnerCall* outcome) {
  const bool arrived = PumpUntil(
      [&] {
        for (size_t i = from; i < owner.calls.size(); ++i) {
          if (owner.calls[i].kind != OwnerCall::kProgress) return true;
        }
        return false;
      },
      kWaitMs);
  if (!arrived) return false;
  for (size_t i = from; i < owner.calls.size(); ++i) {
    if (owner.calls[i].kind != OwnerCall::kProgress) {
      *outcome = owner.calls[i];
      return true;
    }
  }
  return false;
}

// Proves, row by row, that a hostile package server's bytes end in the row's call to the
// owner with the row's text, and change nothing outside the package's staging folder.
TEST_P(HostileServerTest, EndsInTheMessageAndWritesOnlyIntoStaging) {
  const HostileCase& row = GetParam();
  Net::ScopedTimeoutsForTesting short_reply(10000, 2000);

  Library::TestFolder sentinel;
  const std::wstring root = sentinel.path().Str().Text();
  ASSERT_TRUE(Library::WriteFileBytes(sentinel.Child(L"sentinel.txt"), "keep"));
  ASSERT_TRUE(CreateDirectoryW((root + L"\\install").c_str(), nullptr));
  ASSERT_TRUE(CreateDirectoryW((root + L"\\install\\data").c_str(), nullptr));
  ASSERT_TRUE(Library::WriteFileBytes(sentinel.Child(L"install\\data\\big.bin"), kInstalled));
  ASSERT_TRUE(Library::WriteFileBytes(sentinel.Child(L"install\\readme.txt"), "installed"));
  if (row.staged != nullptr) {
    const Library::Path staged = sentinel.Child(L"install\\_patch\\Lobby\\data\\big.bin");
    ASSERT_TRUE(Library::CreateDirectoryTree(staged, true));
    ASSERT_TRUE(Library::WriteFileBytes(staged, row.staged));
  }
  Tree before;
  Scan(root, L"", &before);

  std::vector<Script> scripts = row.scripts;
  for (Script& script : scripts) {
    for (Step& step : script) step.bytes = WithRoot(step.bytes, Narrow(root));
  }
  ScriptedPeer peer(scripts);
  uint32_t addresses[4];
  int ports[4];
  for (int i = 0; i < 4; ++i) {
    addresses[i] = kLoopback;
    ports[i] = peer.port() - 2052;
  }

  OwnerCall outcome{OwnerCall::kProgress};
  if (row.road == Road::kList) {
    PackageManagement::Package* queue = new PackageManagement::Package[1];
    queue[0].SetName(L"Lobby");
    uint32_t count = 1;
    PackageDownloadList list(addresses, ports, &queue, &count, &owner_);
    ASSERT_TRUE(list.Start());
    ASSERT_TRUE(WaitForOutcome(owner_, 0, &outcome)) << net_test::Describe(owner_.calls);
    // A list that failed leaves the driver's queue as it was.
    if (outcome.kind != OwnerCall::kContinue) {
      EXPECT_EQ(count, 1u);
      EXPECT_EQ(std::wstring(queue[0].Name().Text()), L"Lobby");
    }
    delete[] queue;
  } else {
    PackageManagement::Package packages[1];
    packages[0].SetName(L"Lobby");
    RSPackageDownload session(
        addresses, ports, packages, 1, &owner_,
        PackageManagement::InstallLayout(Library::String((root + L"\\install").c_str())));
    ASSERT_TRUE(session.Start());
    ASSERT_TRUE(WaitForOutcome(owner_, 0, &outcome)) << net_test::Describe(owner_.calls);
    if (outcome.kind == OwnerCall::kContinue) {
      // The second pass, as the driver starts it.
      const size_t from = owner_.calls.size();
      session.Close();
      ASSERT_TRUE(session.Start());
      ASSERT_TRUE(WaitForOutcome(owner_, from, &outcome)) << net_test::Describe(owner_.calls);
    }
  }

  EXPECT_EQ(outcome.kind, row.outcome) << net_test::Describe(owner_.calls);
  if (row.text != nullptr) {
    EXPECT_EQ(outcome.id, ToInt(row.code)) << net_test::Describe(owner_.calls);
    EXPECT_EQ(TextOf(static_cast<StatusCode>(outcome.id)), row.text);
  }

  Tree after;
  Scan(root, L"", &after);
  const std::vector<std::wstring> outside =
      ChangesOutside(before, after, L"install\\_patch\\Lobby\\");
  for (const std::wstring& change : outside) ADD_FAILURE() << Narrow(change);
  EXPECT_EQ(GetFileAttributesW(L"C:\\escape.txt"), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(GetFileAttributesW(L"C:\\x"), INVALID_FILE_ATTRIBUTES);
  // A staging copy that cannot be part of the file is gone, so the retry fetches it anew.
  if (row.staged != nullptr && row.outcome != OwnerCall::kContinue) {
    EXPECT_FALSE(Library::IsFile(sentinel.Child(L"install\\_patch\\Lobby\\data\\big.bin")));
  }
  if (row.outcome == OwnerCall::kContinue && row.road == Road::kDelta) {
    const std::string staged =
        Library::ReadFileBytes(sentinel.Child(L"install\\_patch\\Lobby\\data\\big.bin"));
    EXPECT_TRUE(staged == kContent || staged == kBlockContent) << staged.size() << " bytes";
  }
}

std::string RowName(const ::testing::TestParamInfo<HostileCase>& info) {
  std::string name;
  for (const char* c = info.param.name; *c != '\0'; ++c) {
    name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
  }
  return name;
}

INSTANTIATE_TEST_SUITE_P(Rows, HostileServerTest, ::testing::ValuesIn(Cases()), RowName);

// Proves that on the list connection only a whole reply moves the run on: a reply followed at
// once by a close continues once and nothing is reported after it; a reply cut short by a
// reset or a close is reported and leaves the queue as it was.
TEST(ListConnectionEndTest, OnlyAWholeReplyContinues) {
  net_test::ScopedNetStartup startup;
  ASSERT_TRUE(startup.ok());
  Net::ScopedTimeoutsForTesting short_reply(10000, 2000);
  const std::string reply = ListReply({"Client", "Lobby"}, 2);
  const OwnerCall lost{OwnerCall::kReport, ToInt(StatusCode::kCommunicationError), false};
  const struct {
    const char* name;
    Script script;
    std::vector<OwnerCall> calls;
    uint32_t count;  // the queue's count afterwards
  } cases[] = {
      {"reply, then close",
       {{Step::kReadRequest}, {Step::kSend, reply}, {Step::kClose}},
       {{OwnerCall::kContinue}},
       2},
      {"half a reply, then reset",
       {{Step::kReadRequest}, {Step::kSend, reply.substr(0, reply.size() / 2)}, {Step::kReset}},
       {lost},
       1},
      {"all but the last byte, then close",
       {{Step::kReadRequest}, {Step::kSend, reply.substr(0, reply.size() - 1)}, {Step::kClose}},
       {lost},
       1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedPeer peer(c.script);
    uint32_t addresses[4];
    int ports[4];
    for (int i = 0; i < 4; ++i) {
      addresses[i] = kLoopback;
      ports[i] = peer.port() - 2052;
    }
    RecordingOwner owner;
    PackageManagement::Package* queue = new PackageManagement::Package[1];
    queue[0].SetName(L"Lobby");
    uint32_t count = 1;
    PackageDownloadList list(addresses, ports, &queue, &count, &owner);
    ASSERT_TRUE(list.Start());
    ASSERT_TRUE(PumpUntil([&] { return !owner.calls.empty(); }, kWaitMs));
    // Whatever the connection still does after its outcome must reach the owner no more.
    PumpUntil([] { return false; }, 500);
    EXPECT_EQ(owner.calls, c.calls) << net_test::Describe(owner.calls);
    EXPECT_EQ(count, c.count);
    if (c.count == 1) {
      EXPECT_EQ(std::wstring(queue[0].Name().Text()), L"Lobby");
    }
    list.Close();
    delete[] queue;
  }
}

}  // namespace
