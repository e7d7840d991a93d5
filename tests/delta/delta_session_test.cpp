#include "delta/delta_session.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "delta/block_matcher.h"
#include "delta/data_messages.h"
#include "delta/lz_encoder.h"
#include "delta/session_harness.h"
#include "library/test_folder.h"
#include "net/package_server_errors.h"

namespace {

using delta_protocol::BuildData;
using delta_protocol::BuildEndOfList;
using delta_protocol::BuildError;
using delta_protocol::BuildFileEntry;
using delta_protocol::BuildFileStart;
using delta_protocol::BuildPackageReply;
using delta_test::Bytes;
using delta_test::Event;
using delta_test::Join;
using delta_test::Md4Bytes;
using delta_test::SessionHarness;

struct File {
  std::string name;
  Bytes content;
};

// The server's file list for a package of these files.
Bytes Listing(const std::vector<File>& files, int announced = -1) {
  uint32_t size = 0;
  for (const File& file : files) size += static_cast<uint32_t>(file.content.size());
  std::vector<Bytes> parts = {
      BuildPackageReply(1, static_cast<uint8_t>(announced < 0 ? files.size() : announced), size)};
  for (const File& file : files)
    parts.push_back(BuildFileEntry(Md4Bytes(file.content).data(), file.name));
  parts.push_back(BuildEndOfList());
  return Join(parts);
}

Bytes Raw(const Bytes& data, int32_t block = -1) {
  return BuildData('R', block, data.data(), data.size());
}

// Raw data messages for `data`, as many as its size needs.
Bytes RawChunks(const Bytes& data) {
  std::vector<Bytes> parts;
  for (size_t at = 0; at < data.size(); at += delta_protocol::kMaxDataPayload) {
    const size_t end = std::min(data.size(), at + delta_protocol::kMaxDataPayload);
    parts.push_back(Raw(Bytes(data.begin() + at, data.begin() + end)));
  }
  return Join(parts);
}

Bytes Bytes0(size_t size, uint8_t seed) {
  Bytes bytes(size);
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(seed + i * 7 + i / 13);
  return bytes;
}

class DeltaSessionTest : public ::testing::Test {
 protected:
  Library::Path Installed(const char* name) {
    return folder_.path().Joined(Library::FromAnsi(name));
  }
  Library::Path Staged(const char* package, const char* name) {
    return folder_.path()
        .Joined(L"_patch")
        .Joined(Library::FromAnsi(package))
        .Joined(Library::FromAnsi(name));
  }
  static std::string Str(const Bytes& b) { return std::string(b.begin(), b.end()); }
  static Bytes FromStr(const std::string& s) { return Bytes(s.begin(), s.end()); }

  // Runs the first pass of a one-package session and starts the second.
  void FirstPass(SessionHarness& h, const std::vector<File>& files) {
    h.Connect();
    ASSERT_EQ(h.TakeSent(), (Bytes{5, 'C', 'P', 'k', 'g'}));
    h.Feed(Listing(files));
    ASSERT_EQ(h.events, (std::vector<Event>{{Event::kContinue}}));
    ASSERT_TRUE(h.session().second_pass());
    h.events.clear();
    h.Connect();
    h.TakeSent();
    h.Feed(Listing(files));
  }

  Library::TestFolder folder_;
};

// Tests the first pass over two packages: sizes recorded, one connection each, then continue.
TEST_F(DeltaSessionTest, FirstPassRecordsSizes) {
  SessionHarness h({"Lobby", "Cashier"}, folder_.path().Str());
  h.Connect();
  EXPECT_EQ(h.TakeSent(), (Bytes{7, 'C', 'L', 'o', 'b', 'b', 'y'}));
  h.Feed(Listing({{"a.bin", Bytes0(700, 1)}, {"b.bin", Bytes0(50, 2)}}));
  EXPECT_EQ(h.packages()[0].Size(), 750u);
  EXPECT_EQ(h.events, (std::vector<Event>{{Event::kNextPackage}}));
  h.Connect();
  EXPECT_EQ(h.TakeSent(), (Bytes{9, 'C', 'C', 'a', 's', 'h', 'i', 'e', 'r'}));
  h.Feed(Listing({{"c.bin", Bytes0(30, 3)}}));
  EXPECT_EQ(h.packages()[1].Size(), 30u);
  EXPECT_EQ(h.events, (std::vector<Event>{{Event::kNextPackage}, {Event::kContinue}}));
  EXPECT_TRUE(h.session().second_pass());
  EXPECT_EQ(h.session().package_index(), 0u);
}

// Tests a file without installed copy: k = 0, only the end of checksums, raw data written.
TEST_F(DeltaSessionTest, FreshFileRequestsWithoutChecksums) {
  SessionHarness h({"Pkg"}, folder_.path().Str());
  const Bytes content = Bytes0(300, 5);
  FirstPass(h, {{"dir/a.bin", content}});
  const Bytes expected = Join({delta_protocol::BuildFileRequest(0, 0, "dir/a.bin"), {3, 'B', 0}});
  EXPECT_EQ(h.TakeSent(), expected);
  EXPECT_EQ(h.session().state(), DeltaSession::kFileStart);
  h.Feed(Join({BuildFileStart(300), Raw(Bytes(content.begin(), content.begin() + 200)),
               Raw(Bytes(content.begin() + 200, content.end()))}));
  EXPECT_EQ(Library::ReadFileBytes(Staged("Pkg", "dir\\a.bin")), Str(content));
  EXPECT_EQ(h.events, (std::vector<Event>{{Event::kContinue}}));
  EXPECT_EQ(h.progress, (std::vector<uint32_t>{200, 100}));
}

// Tests that a staging copy of 1000 bytes resumes at 1000 and counts 1000 bytes of progress first.
TEST_F(DeltaSessionTest, StagingCopyResumes) {
  SessionHarness h({"Pkg"}, folder_.path().Str());
  const Bytes content = Bytes0(1500, 9);
  ASSERT_TRUE(Library::CreateDirectoryTree(Staged("Pkg", "a.bin"), true));
  ASSERT_TRUE(Library::WriteFileBytes(Staged("Pkg", "a.bin"),
                                      Str(Bytes(content.begin(), content.begin() + 1000))));
  FirstPass(h, {{"a.bin", content}});
  const Bytes sent = h.TakeSent();
  ASSERT_GE(sent.size(), 6u);
  EXPECT_EQ(Bytes(sent.begin() + 2, sent.begin() + 6), (Bytes{0xE8, 0x03, 0, 0}));
  EXPECT_EQ(h.progress, (std::vector<uint32_t>{1000}));
  h.Feed(Join({BuildFileStart(1500), RawChunks(Bytes(content.begin() + 1000, content.end()))}));
  EXPECT_EQ(Library::ReadFileBytes(Staged("Pkg", "a.bin")), Str(content));
  EXPECT_EQ(h.events, (std::vector<Event>{{Event::kContinue}}));
}

// Tests that a staging copy of a later file resumes at its own length when its request went
// out ahead, while an earlier file was still arriving.
TEST_F(DeltaSessionTest, StagingCopyOfALaterFileResumesWhenRequestedAhead) {
  SessionHarness h({"Pkg"}, folder_.path().Str());
  const Bytes first = Bytes0(700, 1);
  const Bytes second = Bytes0(1500, 9);
  ASSERT_TRUE(Library::CreateDirectoryTree(Staged("Pkg", "b.bin"), true));
  ASSERT_TRUE(Library::WriteFileBytes(Staged("Pkg", "b.bin"),
                                      Str(Bytes(second.begin(), second.begin() + 1000))));
  FirstPass(h, {{"a.bin", first}, {"b.bin", second}});
  EXPECT_EQ(h.TakeSent(), Join({delta_protocol::BuildFileRequest(0, 0, "a.bin"),
                                {3, 'B', 0},
                                delta_protocol::BuildFileRequest(1000, 0, "b.bin"),
                                {3, 'B', 0}}));
  h.Feed(Join({BuildFileStart(700), RawChunks(first), BuildFileStart(1500),
               RawChunks(Bytes(second.begin() + 1000, second.end()))}));
  EXPECT_EQ(Library::ReadFileBytes(Staged("Pkg", "a.bin")), Str(first));
  EXPECT_EQ(Library::ReadFileBytes(Staged("Pkg", "b.bin")), Str(second));
  EXPECT_EQ(h.events, (std::vector<Event>{{Event::kContinue}}));
}

// Tests block references: one inside the installed copy, one past its end that gives zeros
// up to the file's size and no further.
TEST_F(DeltaSessionTest, BlockReferencesReadTheInstalledCopy) {
  SessionHarness h({"Pkg"}, folder_.path().Str());
  const Bytes old_content = Bytes0(600, 3);  // blocks 0 and 1 (88 bytes)
  ASSERT_TRUE(Library::WriteFileBytes(Installed("a.bin"), Str(old_content)));
  Bytes content(old_content.begin(), old_content.begin() + 512);
  content.insert(content.end(), {1, 2, 3});
  content.insert(content.end(), 100, 0);  // 615 bytes: block 7 gives 100 zeros
  FirstPass(h, {{"a.bin", content}});
  const Bytes sent = h.TakeSent();
  EXPECT_EQ(Bytes(sent.begin() + 6, sent.begin() + 10), (Bytes{2, 0, 0, 0}));  // k = 2
  h.Feed(Join({BuildFileStart(615), Raw({}, 0), Raw({1, 2, 3}, 7)}));
  EXPECT_EQ(Library::ReadFileBytes(Staged("Pkg", "a.bin")), Str(content));
  EXPECT_EQ(h.events, (std::vector<Event>{{Event::kContinue}}));
}

// Tests that a block reference with a huge index reads nothing outside and writes zeros only.
TEST_F(DeltaSessionTest, HugeBlockIndexGivesZeros) {
  SessionHarness h({"Pkg"}, folder_.path().Str());
  ASSERT_TRUE(Library::WriteFileBytes(Installed("a.bin"), Str(Bytes0(512, 1))));
  const Bytes content(40, 0);
  FirstPass(h, {{"a.bin", content}});
  h.TakeSent();
  h.Feed(Join({BuildFileStart(40), Raw({}, 0x7FFFFFFF)}));
  EXPECT_EQ(Library::ReadFileBytes(Staged("Pkg", "a.bin")), Str(content));
  EXPECT_EQ(h.events, (std::vector<Event>{{Event::kContinue}}));
}

// Tests compressed data through the server's encoder, split blocks included.
TEST_F(DeltaSessionTest, CompressedAndSplitData) {
  SessionHarness h({"Pkg"}, folder_.path().Str());
  Bytes content(20000);
  uint32_t x = 12345;
  for (auto& b : content) {
    x = x * 1103515245 + 12345;
    b = static_cast<uint8_t>((x >> 16) & 0x3F);
  }
  FirstPass(h, {{"big.bin", content}});
  h.TakeSent();
  Bytes stream = BuildFileStart(static_cast<uint32_t>(content.size()));
  bool split_seen = false;
  delta_server::DataMessageWriter writer(true, [&](const uint8_t* message, size_t size) {
    split_seen = split_seen || message[2] == 'S';
    stream.insert(stream.end(), message, message + size);
  });
  writer.Write(content.data(), {0, content.size(), -1});
  EXPECT_TRUE(split_seen);
  // In pieces of 100 bytes, as a socket may deliver them.
  for (size_t at = 0; at < stream.size(); at += 100) {
    h.Feed(Bytes(stream.begin() + at, stream.begin() + std::min(stream.size(), at + 100)));
  }
  EXPECT_EQ(Library::ReadFileBytes(Staged("Pkg", "big.bin")), Str(content));
  EXPECT_EQ(h.events, (std::vector<Event>{{Event::kContinue}}));
}

// Tests that empty files listed after the last non-empty file are fetched before the package
// ends (a byte count would end it early).
TEST_F(DeltaSessionTest, EmptyFilesAfterTheLastAreFetched) {
  SessionHarness h({"Pkg"}, folder_.path().Str());
  const Bytes content = Bytes0(10, 1);
  FirstPass(h, {{"a.bin", content}, {"empty.txt", {}}});
  EXPECT_EQ(h.TakeSent(), Join({delta_protocol::BuildFileRequest(0, 0, "a.bin"),
                                {3, 'B', 0},
                                delta_protocol::BuildFileRequest(0, 0, "empty.txt"),
                                {3, 'B', 0}}));
  h.Feed(Join({BuildFileStart(10), Raw(content)}));
  EXPECT_TRUE(h.events.empty());
  h.Feed(Join({BuildFileStart(0), Raw({})}));
  EXPECT_EQ(h.events, (std::vector<Event>{{Event::kContinue}}));
  EXPECT_TRUE(Library::IsFile(Staged("Pkg", "empty.txt")));
}

// The end-only block of a fresh encoder: a compressing server's data for an empty file.
Bytes EmptyBlock() {
  LzEncoder encoder;
  Bytes block;
  encoder.EncodeEmptyBlock(
      [&block](const uint8_t* bytes, size_t size, size_t) { block.assign(bytes, bytes + size); });
  return block;
}

// Tests that an empty file (between two others) is complete at its file start whatever data
// message that produces nothing the server sends after it: none, an empty raw one, a compressed
// one holding only the codec's end block, or that block split over two messages. The next file
// follows with no failure.
TEST_F(DeltaSessionTest, EmptyFileWithAnyDataThatProducesNothing) {
  const Bytes end = EmptyBlock();
  // The scripted server of the end-to-end tests (tests/e2e/package_proxy.py) sends these.
  ASSERT_EQ(end, (Bytes{0xFE, 0x80}));
  struct Case {
    const char* name;
    Bytes after;
  } cases[] = {
      {"none", {}},
      {"empty raw", Raw({})},
      {"compressed end block", BuildData('C', -1, end.data(), end.size())},
      {"split end block", Join({BuildData('S', -1, end.data(), 1),
                                BuildData('C', -1, end.data() + 1, end.size() - 1)})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Library::TestFolder folder;
    SessionHarness h({"Pkg"}, folder.path().Str());
    const Bytes first = Bytes0(10, 1);
    const Bytes last = Bytes0(20, 2);
    const std::vector<File> files = {{"a.bin", first}, {"empty.txt", {}}, {"z.bin", last}};
    h.Connect();
    h.Feed(Listing(files));
    h.events.clear();
    h.Connect();
    h.TakeSent();
    h.Feed(Listing(files));
    // Every request goes out ahead of the data; the answers follow in the list's order.
    EXPECT_EQ(h.TakeSent(), Join({delta_protocol::BuildFileRequest(0, 0, "a.bin"),
                                  {3, 'B', 0},
                                  delta_protocol::BuildFileRequest(0, 0, "empty.txt"),
                                  {3, 'B', 0},
                                  delta_protocol::BuildFileRequest(0, 0, "z.bin"),
                                  {3, 'B', 0}}));
    h.Feed(Join({BuildFileStart(10), Raw(first)}));
    h.Feed(Join({BuildFileStart(0), c.after}));
    EXPECT_TRUE(h.TakeSent().empty());
    EXPECT_TRUE(h.events.empty());
    h.Feed(Join({BuildFileStart(20), Raw(last)}));
    EXPECT_EQ(h.events, (std::vector<Event>{{Event::kContinue}}));
    EXPECT_TRUE(Library::IsFile(Library::Path(folder.path()).Joined(L"_patch\\Pkg\\empty.txt")));
  }
}

// Tests that data producing bytes after a file that was complete at its start is a
// communication error, never written into the next file.
TEST_F(DeltaSessionTest, DataAfterACompleteFileThatProducesBytesFails) {
  SessionHarness h({"Pkg"}, folder_.path().Str());
  const std::vector<File> files = {{"empty.txt", {}}, {"z.bin", Bytes0(20, 2)}};
  FirstPass(h, files);
  h.TakeSent();
  h.Feed(Join({BuildFileStart(0), Raw(Bytes0(3, 9))}));
  EXPECT_EQ(h.events, (std::vector<Event>{{Event::kFail, package_server::kCommunicationError, 3}}));
}

// Tests that the last package is checked too: a stale staging copy is deleted and fails 76.
TEST_F(DeltaSessionTest, LastPackageIsChecked) {
  SessionHarness h({"Pkg"}, folder_.path().Str());
  const Bytes content = Bytes0(1500, 4);
  Bytes stale = Bytes0(1000, 99);
  ASSERT_TRUE(Library::CreateDirectoryTree(Staged("Pkg", "a.bin"), true));
  ASSERT_TRUE(Library::WriteFileBytes(Staged("Pkg", "a.bin"), Str(stale)));
  FirstPass(h, {{"a.bin", content}});
  h.TakeSent();
  h.Feed(Join({BuildFileStart(1500), RawChunks(Bytes(content.begin() + 1000, content.end()))}));
  EXPECT_EQ(h.events, (std::vector<Event>{{Event::kFail, package_server::kDownloadFilesError, 3}}));
  EXPECT_FALSE(Library::PathExists(Staged("Pkg", "a.bin")));
}

// Tests that a staging copy longer than the file is deleted and the attempt fails for a retry.
TEST_F(DeltaSessionTest, StagingCopyLongerThanTheFileIsDiscarded) {
  SessionHarness h({"Pkg"}, folder_.path().Str());
  ASSERT_TRUE(Library::CreateDirectoryTree(Staged("Pkg", "a.bin"), true));
  ASSERT_TRUE(Library::WriteFileBytes(Staged("Pkg", "a.bin"), std::string(900, 'x')));
  FirstPass(h, {{"a.bin", Bytes0(500, 1)}});
  h.TakeSent();
  h.Feed(BuildFileStart(500));
  EXPECT_EQ(h.events, (std::vector<Event>{{Event::kFail, package_server::kTransferProblem, 3}}));
  EXPECT_FALSE(Library::PathExists(Staged("Pkg", "a.bin")));
}

// Tests that a package whose installed files are all right is not requested and leaves no
// staging folder.
TEST_F(DeltaSessionTest, RightCopiesAreNotRequested) {
  SessionHarness h({"Pkg"}, folder_.path().Str());
  const Bytes content = Bytes0(800, 2);
  ASSERT_TRUE(Library::WriteFileBytes(Installed("a.bin"), Str(content)));
  FirstPass(h, {{"a.bin", content}});
  EXPECT_TRUE(h.TakeSent().empty());
  EXPECT_FALSE(Library::PathExists(folder_.path().Joined(L"_patch").Joined(L"Pkg")));
  EXPECT_EQ(h.events, (std::vector<Event>{{Event::kContinue}}));
  EXPECT_EQ(h.progress, (std::vector<uint32_t>{800}));
}

// Tests that a session started again after its second pass ended begins that pass again at the
// first package, so that a retry of the whole step fetches every package (not only the last).
TEST_F(DeltaSessionTest, SecondPassStartedAgainBeginsAtTheFirstPackage) {
  SessionHarness h({"Lobby", "Cashier"}, folder_.path().Str());
  ASSERT_TRUE(Library::WriteFileBytes(Installed("a.bin"), Str(Bytes0(10, 1))));
  ASSERT_TRUE(Library::WriteFileBytes(Installed("c.bin"), Str(Bytes0(20, 3))));
  for (int pass = 0; pass < 2; ++pass) {
    h.Connect();
    h.TakeSent();
    h.Feed(Listing({{"a.bin", Bytes0(10, 1)}}));
    h.Connect();
    h.TakeSent();
    h.Feed(Listing({{"c.bin", Bytes0(20, 3)}}));
  }
  ASSERT_EQ(h.events.back(), Event{Event::kContinue});
  h.Connect();
  EXPECT_EQ(h.TakeSent(), (Bytes{7, 'C', 'L', 'o', 'b', 'b', 'y'}));
}

struct FailureCase {
  const char* what;
  Bytes second_pass_bytes;  // after the listing of one 100-byte file "a.bin"
  Event event;
};

// Tests the failures of the second pass: error replies, bad data, unexpected messages.
TEST_F(DeltaSessionTest, FailuresOfTheSecondPass) {
  const Bytes content = Bytes0(100, 7);
  const std::vector<FailureCase> cases = {
      {"error with further bytes",
       {3, 'E', 2, 0},
       {Event::kFail, package_server::kUnrecognizedError, 6}},
      {"error unavailable", {3, 'E', 1}, {Event::kFail, package_server::kServerUnavailable, 1}},
      {"error unknown file", {3, 'E', 18}, {Event::kFail, package_server::kPackageNotFound, 2}},
      {"error resume beyond end",
       {3, 'E', 19},
       {Event::kFail, package_server::kTransferProblem, 3}},
      {"data before the file start",
       Raw(content),
       {Event::kFail, package_server::kCommunicationError, 3}},
      {"data past the file's size",
       Join({BuildFileStart(100), Raw(Bytes(101, 1))}),
       {Event::kFail, package_server::kCannotSave, 3}},
      {"block reference without an installed copy",
       Join({BuildFileStart(100), Raw({}, 0)}),
       {Event::kFail, package_server::kCommunicationError, 3}},
      {"bad compressed data",
       Join({BuildFileStart(100), BuildData('C', -1, content.data(), 20)}),
       {Event::kFail, package_server::kCannotSave, 3}},
      {"file start of the wrong length",
       {7, 'S', 0, 0, 0, 0, 0},
       {Event::kFail, package_server::kCommunicationError, 3}},
      {"length byte 0", {0, 'B', 0}, {Event::kFail, package_server::kCommunicationError, 3}},
  };
  for (const FailureCase& c : cases) {
    Library::TestFolder folder;
    SessionHarness h({"Pkg"}, folder.path().Str());
    h.Connect();
    h.Feed(Listing({{"a.bin", content}}));
    h.events.clear();
    h.Connect();
    h.Feed(Listing({{"a.bin", content}}));
    h.Feed(c.second_pass_bytes);
    EXPECT_EQ(h.events, (std::vector<Event>{c.event})) << c.what;
    // Afterwards every byte is discarded.
    h.Feed(Raw(content));
    EXPECT_EQ(h.events.size(), 1u) << c.what;
  }
}

struct ListFailureCase {
  const char* what;
  Bytes bytes;
  Event event;
};

// Tests that the reply's count byte is a hint: a list of 300 entries behind a count of 300 cut
// to 8 bits (44) or of "255 or more" is read to its end, and every file is fetched. The
// requests run ahead of the data: the first file's and kFilesAhead more go out with the list,
// then one more as each file completes, all in the list's order.
TEST_F(DeltaSessionTest, ListIsReadToItsEndWhateverTheCount) {
  for (const int announced : {300 % 256, 255}) {
    SCOPED_TRACE(announced);
    Library::TestFolder folder;
    SessionHarness h({"Pkg"}, folder.path().Str());
    std::vector<File> files;
    for (int i = 0; i < 300; ++i) {
      files.push_back({"f" + std::to_string(i), Bytes0(3, static_cast<uint8_t>(i))});
    }
    h.Connect();
    h.Feed(Listing(files, announced));
    EXPECT_EQ(h.events, (std::vector<Event>{{Event::kContinue}}));
    h.events.clear();
    h.Connect();
    h.TakeSent();
    h.Feed(Listing(files, announced));
    auto request = [&](size_t i) {
      return Join({delta_protocol::BuildFileRequest(0, 0, files[i].name), {3, 'B', 0}});
    };
    Bytes first;
    for (size_t i = 0; i <= DeltaSession::kFilesAhead; ++i) first = Join({first, request(i)});
    EXPECT_EQ(h.TakeSent(), first);
    for (size_t i = 0; i < files.size(); ++i) {
      ASSERT_TRUE(h.events.empty()) << files[i].name;
      h.Feed(Join({BuildFileStart(3), Raw(files[i].content)}));
      const size_t next = i + 1 + DeltaSession::kFilesAhead;
      EXPECT_EQ(h.TakeSent(), next < files.size() ? request(next) : Bytes()) << i;
    }
    EXPECT_EQ(h.events, (std::vector<Event>{{Event::kContinue}}));
    EXPECT_TRUE(Library::IsFile(folder.path().Joined(L"_patch\\Pkg\\f299")));
  }
}

// The names of the file requests in a stream of client messages.
std::vector<std::string> RequestedNames(const Bytes& sent) {
  std::vector<std::string> names;
  for (size_t at = 0; at < sent.size() && sent[at] > 0; at += sent[at]) {
    if (sent[at + 1] == 'F') names.emplace_back(reinterpret_cast<const char*>(&sent[at + 14]));
  }
  return names;
}

// Tests that requests run ahead only up to kUploadAhead bytes of requests and checksums:
// files whose checksum lists each exceed it go one ahead of the file that is arriving, and
// each completed file lets the next request go.
TEST_F(DeltaSessionTest, RequestsAheadStopAtTheUploadBound) {
  SessionHarness h({"Pkg"}, folder_.path().Str());
  // More blocks than kUploadAhead bytes of 21-byte checksum entries.
  const size_t installed_size = (DeltaSession::kUploadAhead / 21 + 1) * delta_protocol::kBlockSize;
  std::vector<File> files;
  for (const char* name : {"a.bin", "b.bin", "c.bin", "d.bin"}) {
    ASSERT_TRUE(Library::WriteFileBytes(Installed(name), std::string(installed_size, name[0])));
    files.push_back({name, Bytes0(10, static_cast<uint8_t>(name[0]))});
  }
  FirstPass(h, files);
  EXPECT_EQ(RequestedNames(h.TakeSent()), (std::vector<std::string>{"a.bin", "b.bin"}));
  h.Feed(Join({BuildFileStart(10), Raw(files[0].content)}));
  EXPECT_EQ(RequestedNames(h.TakeSent()), (std::vector<std::string>{"c.bin"}));
  h.Feed(Join({BuildFileStart(10), Raw(files[1].content)}));
  EXPECT_EQ(RequestedNames(h.TakeSent()), (std::vector<std::string>{"d.bin"}));
  h.Feed(
      Join({BuildFileStart(10), Raw(files[2].content), BuildFileStart(10), Raw(files[3].content)}));
  EXPECT_TRUE(h.TakeSent().empty());
  EXPECT_EQ(h.events, (std::vector<Event>{{Event::kContinue}}));
  EXPECT_EQ(Library::ReadFileBytes(Staged("Pkg", "d.bin")), Str(files[3].content));
}

// Tests the failures while the package reply and file list arrive (both passes read them).
TEST_F(DeltaSessionTest, FailuresOfTheFileList) {
  // A file entry built by hand: the builder refuses the names these cases need.
  const auto entry = [](const std::string& name) {
    Bytes e(18 + name.size() + 1, 0);
    e[0] = static_cast<uint8_t>(e.size());
    e[1] = 'F';
    for (size_t i = 0; i < name.size(); ++i) e[18 + i] = static_cast<uint8_t>(name[i]);
    return e;
  };
  const std::vector<ListFailureCase> cases = {
      {"version 0",
       BuildPackageReply(0, 1, 10),
       {Event::kFail, package_server::kIncorrectProtocol, 1}},
      {"error in package reply", {3, 'E', 2}, {Event::kFail, package_server::kPackageNotFound, 2}},
      {"error with more bytes",
       {3, 'E', 0, 1, 2},
       {Event::kFail, package_server::kUnrecognizedError, 6}},
      {"unexpected type", {3, 'S', 0}, {Event::kFail, package_server::kCommunicationError, 3}},
      {"more entries than a client keeps",
       [&entry] {
         Bytes list = BuildPackageReply(1, delta_protocol::kFileCountOrMore, 0);
         for (size_t i = 0; i <= delta_protocol::kMaxPackageFiles; ++i) {
           const Bytes e = entry("f" + std::to_string(i));
           list.insert(list.end(), e.begin(), e.end());
         }
         return list;
       }(),
       {Event::kFail, package_server::kCommunicationError, 3}},
      {"traversal name",
       Join({BuildPackageReply(1, 1, 0), entry("../evil")}),
       {Event::kFail, package_server::kCommunicationError, 3}},
      {"absolute name",
       Join({BuildPackageReply(1, 1, 0), entry("/etc/x")}),
       {Event::kFail, package_server::kCommunicationError, 3}},
      {"drive letter",
       Join({BuildPackageReply(1, 1, 0), entry("C:\\x")}),
       {Event::kFail, package_server::kCommunicationError, 3}},
      {"device name",
       Join({BuildPackageReply(1, 1, 0), entry("aux.txt")}),
       {Event::kFail, package_server::kCommunicationError, 3}},
      {"empty name",
       Join({BuildPackageReply(1, 1, 0), entry("")}),
       {Event::kFail, package_server::kCommunicationError, 3}},
  };
  for (const ListFailureCase& c : cases) {
    Library::TestFolder folder;
    SessionHarness h({"Pkg"}, folder.path().Str());
    h.Connect();
    h.Feed(c.bytes);
    EXPECT_EQ(h.events, (std::vector<Event>{c.event})) << c.what;
  }
}

// Tests that the package is ended by the reply 'F' of length 3 in place of a package reply.
TEST_F(DeltaSessionTest, EndOfListInPlaceOfThePackageReply) {
  SessionHarness h({"Pkg"}, folder_.path().Str());
  h.Connect();
  h.Feed({3, 'F', 0});
  EXPECT_EQ(h.events, (std::vector<Event>{{Event::kContinue}}));
}

// Tests that an empty package list ends the pass at once instead of reading past the queue.
TEST_F(DeltaSessionTest, NoPackagesEndsThePass) {
  SessionHarness h({}, folder_.path().Str());
  h.Connect();
  EXPECT_EQ(h.events, (std::vector<Event>{{Event::kContinue}}));
  EXPECT_TRUE(h.TakeSent().empty());
}

}  // namespace

namespace {

// Runs the first pass of a one-package session, reconnects for the second and offers its
// list with the session's file work held.
void ListWithWorkHeld(SessionHarness& h, const std::vector<File>& files) {
  h.Connect();
  h.Feed(Listing(files));
  h.events.clear();
  h.Connect();
  h.TakeSent();
  h.hold_work = true;
  h.Feed(Listing(files));
}

}  // namespace

// Tests that the session's own file work runs as jobs: while the list's scan is held nothing
// is sent, no reply is awaited and bytes offered meanwhile wait; the request goes out once
// its checksum list is made, and the package's check is a job too.
TEST_F(DeltaSessionTest, FileWorkRunsAsJobsAndBytesWaitForIt) {
  SessionHarness h({"Pkg"}, folder_.path().Str());
  const Bytes content = Bytes0(300, 5);
  ListWithWorkHeld(h, {{"a.bin", content}});
  EXPECT_EQ(h.session().state(), DeltaSession::kScanning);
  EXPECT_TRUE(h.session().WaitingForWork());
  EXPECT_FALSE(h.session().AwaitingServer());
  EXPECT_TRUE(h.TakeSent().empty());
  EXPECT_EQ(h.runner().pending(), 1u);
  // A file start that comes early waits in the buffer.
  EXPECT_EQ(h.Feed(BuildFileStart(300)), 0);
  ASSERT_TRUE(h.runner().RunOne());  // the scan: the request's checksum list is next
  EXPECT_EQ(h.session().state(), DeltaSession::kFileStart);
  EXPECT_TRUE(h.session().WaitingForWork());
  EXPECT_FALSE(h.session().AwaitingServer());
  EXPECT_TRUE(h.TakeSent().empty());
  h.RunWork();
  EXPECT_EQ(h.TakeSent(),
            Join({delta_protocol::BuildFileRequest(0, 0, "a.bin"), Bytes{3, 'B', 0}}));
  EXPECT_EQ(h.session().state(), DeltaSession::kFileData);
  EXPECT_TRUE(h.session().AwaitingServer());
  h.Feed(RawChunks(content));
  EXPECT_EQ(h.session().state(), DeltaSession::kChecking);
  EXPECT_FALSE(h.session().AwaitingServer());
  EXPECT_TRUE(h.events.empty());
  h.RunWork();
  EXPECT_EQ(h.events, (std::vector<Event>{{Event::kContinue}}));
  EXPECT_EQ(Library::ReadFileBytes(Staged("Pkg", "a.bin")), Str(content));
}

// Tests that a result of the file work that arrives after its job was dropped changes
// nothing: the session connected again, failed, or was ended (Cancel) while the list's scan
// or a request's checksum list was being made. The work itself stops: the right installed
// copy is never copied into staging, and no request, progress or owner call follows.
TEST_F(DeltaSessionTest, LateFileWorkAfterItsJobWasDroppedChangesNothing) {
  enum Drop { kReconnect, kFail, kEnd };
  for (const bool during_scan : {true, false}) {
    for (const Drop drop : {kReconnect, kFail, kEnd}) {
      SCOPED_TRACE(std::string(during_scan ? "scan" : "checksum list") + ", drop " +
                   std::to_string(drop));
      Library::TestFolder folder;
      const Bytes installed = Bytes0(2000, 3);
      const Library::Path installed_path = folder.path().Joined(L"b.bin");
      ASSERT_TRUE(Library::WriteFileBytes(installed_path, Str(installed)));
      ASSERT_TRUE(Library::WriteFileBytes(folder.path().Joined(L"c.bin"), Str(Bytes0(900, 4))));
      SessionHarness h({"Pkg"}, folder.path().Str());
      // b.bin is installed and right; c.bin has an older installed copy.
      ListWithWorkHeld(h, {{"c.bin", Bytes0(1000, 8)}, {"b.bin", installed}});
      if (!during_scan) {
        h.hold_work = false;
        // The scan copies b.bin; for c.bin a checksum list is asked for.
        ASSERT_TRUE(h.runner().RunOne());
        ASSERT_EQ(h.runner().pending(), 1u);
        h.progress.clear();
      }
      switch (drop) {
        case kReconnect:
          h.Connect();
          break;
        case kFail:
          h.session().Fail(package_server::kCommunicationError, package_server::kFailTransfer);
          break;
        case kEnd:
          h.DropSession();
          break;
      }
      const std::vector<Event> events = h.events;
      const Bytes sent = h.TakeSent();
      h.RunWork();
      EXPECT_EQ(h.runner().pending(), 0u);
      EXPECT_TRUE(h.TakeSent().empty());
      EXPECT_EQ(h.events, events);
      EXPECT_TRUE(h.progress.empty());
      if (during_scan) {
        EXPECT_FALSE(
            Library::PathExists(folder.path().Joined(L"_patch").Joined(L"Pkg").Joined(L"b.bin")));
      }
      if (drop == kReconnect) {
        EXPECT_EQ(sent, (Bytes{5, 'C', 'P', 'k', 'g'}));
        EXPECT_EQ(h.session().state(), DeltaSession::kPackageReply);
      }
    }
  }
}
