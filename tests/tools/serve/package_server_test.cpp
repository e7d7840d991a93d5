#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "delta/delta_protocol.h"
#include "delta/fresh_encoding.h"
#include "delta/md4.h"
#include "delta/session_harness.h"
#include "file_stream_encoder.h"
#include "net/package_list_protocol.h"
#include "package_repository.h"
#include "package_server_session.h"
#include "package_service.h"
#include "serve_test_support.h"

namespace casino_ops {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

// A checked-in captured stream: hex bytes, '#' comments.
Bytes Fixture(const char* name) {
  std::ifstream in(std::string(std::getenv("CASINO_SOURCE_DIR")) + "/tests/tools/serve/fixtures/" +
                   name);
  EXPECT_TRUE(in.good()) << name;
  Bytes bytes;
  std::string line;
  while (std::getline(in, line)) {
    const size_t hash = line.find('#');
    if (hash != std::string::npos) line.resize(hash);
    std::istringstream words(line);
    std::string word;
    while (words >> word) bytes.push_back(static_cast<uint8_t>(std::stoul(word, nullptr, 16)));
  }
  return bytes;
}

std::string ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void WriteAll(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

// A casino's packages folder: the installer's entry requiring Lobby, Lobby's files.
using Files = std::vector<std::pair<std::string, std::string>>;

class PackageTree {
 public:
  explicit PackageTree(const Files& lobby_files) {
    std::random_device seed;
    root_ = fs::temp_directory_path() / ("package_server_" + std::to_string(seed()));
    WriteAll(root_ / "packages/publish.ini",
             "[casino]\ncasino_name = Test\nskin_name = s\ncasino_release = 1\n"
             "[package Quorvellfetch]\nversion = 1.0\nremote_folder = client\nrequire = Lobby\n"
             "[package Lobby]\nversion = 2.0\nremote_folder = lobby\n");
    WriteAll(root_ / "packages/Quorvellfetch/installed/Quorvellfetch", "");
    WriteAll(root_ / "packages/Quorvellfetch/casino.exe", "x");
    WriteAll(root_ / "packages/Lobby/installed/Lobby", "");
    for (const auto& [name, bytes] : lobby_files) WriteAll(root_ / "packages/Lobby" / name, bytes);
    fs::create_directories(root_ / "install");
  }
  ~PackageTree() {
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }
  void Set(const std::string& name, const std::string& bytes) {
    WriteAll(root_ / "packages/Lobby" / name, bytes);
  }
  bool Load(PackageRepository* repository) {
    std::string error;
    const bool loaded =
        repository->Load(root_ / "packages/publish.ini", root_ / "packages", 1 << 30, &error);
    EXPECT_TRUE(loaded) << error;
    return loaded;
  }
  CasinoConfig Config() const {
    CasinoConfig config;
    config.name = "Test";
    config.packages = (root_ / "packages").string();
    config.package_description = (root_ / "packages/publish.ini").string();
    config.package_port = 0;
    return config;
  }
  fs::path install() const { return root_ / "install"; }
  fs::path packages() const { return root_ / "packages"; }
  Library::String InstallFolder() const { return Library::String(install().wstring().c_str()); }

 private:
  fs::path root_;
};

// Feeds client bytes to a server session, running encoding jobs at once.
Bytes Serve(PackageServerSession& session, const Bytes& client, std::vector<std::string>* log) {
  Bytes out;
  size_t at = 0;
  for (;;) {
    PackageServerSession::Output output;
    at += session.Feed(client.data() + at, client.size() - at, &output);
    out.insert(out.end(), output.bytes.begin(), output.bytes.end());
    if (log) log->insert(log->end(), output.log.begin(), output.log.end());
    if (!output.encode) break;
    std::vector<uint8_t> content;
    EXPECT_TRUE(ReadServedFile(*output.job.file, &content));
    const EncodeResult result = EncodeFile(content, output.job);
    out.insert(out.end(), result.messages.begin(), result.messages.end());
    if (log) {
      log->push_back("refs " + std::to_string(result.block_references) + " literal " +
                     std::to_string(result.literal_bytes));
    }
    session.EncodeDone();
  }
  return out;
}

// Tests the server against a captured client stream: its answer is the captured server bytes.
TEST(PackageServer, AnswersTheCapturedClientRequests) {
  PackageTree tree(Files{{"abc.txt", "abc"}});
  PackageRepository repository;
  ASSERT_TRUE(tree.Load(&repository));
  PackageServerSession session(repository, PackageServerLimits());
  EXPECT_EQ(Serve(session, Fixture("client_requests.hex"), nullptr), Fixture("server_replies.hex"));
}

// Tests the package-list request against its captured bytes.
TEST(PackageServer, AnswersTheCapturedListRequest) {
  PackageTree tree(Files{{"abc.txt", "abc"}});
  PackageRepository repository;
  ASSERT_TRUE(tree.Load(&repository));
  PackageServerSession session(repository, PackageServerLimits());
  EXPECT_EQ(Serve(session, Fixture("list_request.hex"), nullptr), Fixture("list_reply.hex"));
  // The client closes the list connection (the server would risk a reset).
  EXPECT_EQ(session.state(), PackageServerSession::kListSent);
  // The installer's reading of the captured reply: the product, then its requirement.
  const Bytes reply = Fixture("list_reply.hex");
  const auto parsed =
      package_list::ParsePackageListReply(reply.data(), static_cast<int>(reply.size()), 1024);
  ASSERT_EQ(parsed.packages.size(), 2u);
  EXPECT_EQ(parsed.packages[0].name, "Quorvellfetch");
  EXPECT_EQ(parsed.packages[1].name, "Lobby");
}

// Tests the client against a captured server stream: its requests are the captured client
// bytes, and it writes the files (the compressed one split over two messages).
TEST(PackageServer, ClientReadsTheCapturedServerStream) {
  PackageTree tree(Files{});
  delta_test::SessionHarness client({"Lobby"}, tree.InstallFolder());
  const Bytes stream = Fixture("server_stream.hex");
  // First pass: the same list.
  client.Connect();
  client.Feed(Bytes(stream.begin(), stream.begin() + 8 + 34 + 26 + 3));
  client.TakeSent();
  client.events.clear();
  client.Connect();
  client.Feed(stream);
  EXPECT_EQ(client.TakeSent(), Fixture("client_expected.hex"));
  EXPECT_EQ(client.events, (std::vector<delta_test::Event>{{delta_test::Event::kContinue}}));
  EXPECT_EQ(ReadAll(tree.install() / "_patch/Lobby/abc.txt"), "abc");
  EXPECT_TRUE(fs::is_regular_file(tree.install() / "_patch/Lobby/installed/Lobby"));
}

// Runs both passes of a client session against a server session in memory.
void Install(PackageTree& tree, PackageRepository& repository, std::vector<std::string>* log) {
  delta_test::SessionHarness client({"Lobby"}, tree.InstallFolder());
  for (int pass = 0; pass < 2; ++pass) {
    PackageServerSession server(repository, PackageServerLimits());
    client.events.clear();
    client.Connect();
    // Messages go back and forth until neither side has anything more to say.
    for (int round = 0; round < 100000; ++round) {
      const Bytes request = client.TakeSent();
      if (request.empty()) break;
      client.Feed(Serve(server, request, log));
    }
    ASSERT_EQ(client.events, (std::vector<delta_test::Event>{{delta_test::Event::kContinue}}));
  }
}

// Tests client against server: a fresh install, then an update of a few bytes of a large
// file that travels as block references and a few literals, byte-identical afterwards.
TEST(PackageServer, ClientAndServerInstallAndUpdate) {
  std::string big(300000, '\0');
  std::mt19937 random(7);
  for (char& c : big) c = static_cast<char>(random() & 0xFF);
  PackageTree tree(Files{{"data/big.bin", big}, {"small.txt", "hello"}, {"empty.dat", ""}});
  PackageRepository repository;
  ASSERT_TRUE(tree.Load(&repository));
  std::vector<std::string> log;
  Install(tree, repository, &log);
  EXPECT_EQ(ReadAll(tree.install() / "_patch/Lobby/data/big.bin"), big);
  // Apply the staging folder as the driver does.
  fs::copy(tree.install() / "_patch/Lobby", tree.install(),
           fs::copy_options::recursive | fs::copy_options::overwrite_existing);
  fs::remove_all(tree.install() / "_patch");

  std::string changed = big;
  for (size_t at : {1000u, 150000u, 299990u}) changed[at] = static_cast<char>(changed[at] ^ 0x5A);
  tree.Set("data/big.bin", changed);
  PackageRepository updated;
  ASSERT_TRUE(tree.Load(&updated));
  log.clear();
  Install(tree, updated, &log);
  EXPECT_EQ(ReadAll(tree.install() / "_patch/Lobby/data/big.bin"), changed);
  // Only big.bin was requested: 586 blocks, 3 of them changed.
  const std::string expected_refs = "refs " + std::to_string(586 - 3);
  bool found = false;
  for (const std::string& line : log) {
    if (line.rfind(expected_refs, 0) == 0) {
      found = true;
      EXPECT_LE(std::stoul(line.substr(line.find("literal ") + 8)), 3u * 512u) << line;
    }
  }
  EXPECT_TRUE(found);
  // An unchanged file is copied from the installation into the staging folder, not fetched.
  EXPECT_EQ(ReadAll(tree.install() / "_patch/Lobby/small.txt"), "hello");
}

// A package the server must serve whole, and the file count byte its reply carries.
struct WholePackageCase {
  const char* what;
  Files files;
  uint8_t count_byte;
};

Files ManyFiles(int count) {
  Files files;
  for (int i = 0; i < count; ++i) {
    files.push_back({"many/f" + std::to_string(i) + ".txt", "file " + std::to_string(i)});
  }
  return files;
}

// Tests client against server for packages at the protocol's edges: an empty file between two
// others, and more files than the reply's count byte can hold (the byte says "255 or more",
// never a count cut to 8 bits, and the client reads the list to its end). Every file arrives
// byte for byte.
TEST(PackageServer, EdgePackagesArriveWhole) {
  // clang-format off
  const WholePackageCase cases[] = {
      {"empty between two", {{"a.txt", "first"}, {"b.txt", ""}, {"c.txt", "last"}}, 4},
      {"254 files",         ManyFiles(253),                                         254},
      {"300 files",         ManyFiles(299),                                         255},
  };
  // clang-format on
  for (const WholePackageCase& c : cases) {
    SCOPED_TRACE(c.what);
    PackageTree tree(c.files);
    PackageRepository repository;
    ASSERT_TRUE(tree.Load(&repository));
    PackageServerSession session(repository, PackageServerLimits());
    const Bytes reply = Serve(session, Bytes{7, 'C', 'L', 'o', 'b', 'b', 'y'}, nullptr);
    ASSERT_GE(reply.size(), 8u);
    EXPECT_EQ(reply[3], c.count_byte);
    Install(tree, repository, nullptr);
    for (const auto& [name, bytes] : c.files) {
      EXPECT_EQ(ReadAll(tree.install() / "_patch/Lobby" / name), bytes) << name;
    }
  }
}

// Tests that a package with a file name longer than a list entry can carry is refused when
// loaded (and so when published: both read the folders alike), with the name in the message,
// while the longest name an entry carries loads.
TEST(PackageServer, LoadRefusesANameTheListCannotCarry) {
  const std::string longest = std::string(delta_protocol::kMaxFileEntryName - 4, 'n') + ".txt";
  const std::string too_long = "x" + longest;
  for (const std::string& name : {longest, too_long}) {
    PackageTree tree(Files{{name, "x"}});
    PackageRepository repository;
    std::string error;
    const bool loaded = repository.Load(tree.install().parent_path() / "packages/publish.ini",
                                        tree.install().parent_path() / "packages", 1 << 30, &error);
    EXPECT_EQ(loaded, name == longest) << error;
    if (!loaded) {
      EXPECT_NE(error.find(too_long), std::string::npos) << error;
    }
  }
}

// Tests that a package of 2^31 bytes or more is refused when loaded, with the
// limit in the message (sparse files: the refusal comes from their sizes,
// before any is read).
TEST(PackageServer, LoadRefusesAPackageOf2GiBOrMore) {
  for (const uint64_t total : {uint64_t{delta_protocol::kMaxPackageSize} + 1,
                               uint64_t{delta_protocol::kMaxPackageSize} + (1u << 20)}) {
    PackageTree tree(Files{{"a.bin", ""}, {"b.bin", ""}});
    const fs::path lobby = tree.install().parent_path() / "packages/Lobby";
    fs::resize_file(lobby / "a.bin", total / 2);
    fs::resize_file(lobby / "b.bin", total - total / 2);
    PackageRepository repository;
    std::string error;
    EXPECT_FALSE(repository.Load(tree.install().parent_path() / "packages/publish.ini",
                                 tree.install().parent_path() / "packages", 1 << 30, &error));
    EXPECT_NE(error.find(std::to_string(delta_protocol::kMaxPackageSize) + " bytes"),
              std::string::npos)
        << error;
    EXPECT_NE(error.find("Lobby"), std::string::npos) << error;
  }
}

Bytes Join(Bytes first, const Bytes& second) {
  first.insert(first.end(), second.begin(), second.end());
  return first;
}

struct RefusalCase {
  const char* what;
  Bytes client;
  uint8_t code;
};

// Tests the server's refusals: unknown package or file, traversal names, resume past the end,
// malformed messages, and a checksum count past the limit.
TEST(PackageServer, Refusals) {
  PackageTree tree(Files{{"abc.txt", "abc"}});
  PackageRepository repository;
  ASSERT_TRUE(tree.Load(&repository));
  const Bytes lobby = delta_protocol::BuildPackageRequest("Lobby");
  auto then = [&lobby](const Bytes& more) {
    Bytes all = lobby;
    all.insert(all.end(), more.begin(), more.end());
    return all;
  };
  const Bytes end = delta_protocol::EndOfChecksums();
  const std::vector<uint8_t> pairs(13 * delta_protocol::kChecksumPairSize, 7);
  Bytes checksums;
  for (const Bytes& message : delta_protocol::BuildChecksumMessages(pairs.data(), 13)) {
    checksums.insert(checksums.end(), message.begin(), message.end());
  }
  const std::vector<RefusalCase> cases = {
      {"unknown package", delta_protocol::BuildPackageRequest("Nope"), 2},
      {"traversal package", delta_protocol::BuildPackageRequest("../Lobby"), 2},
      {"unknown file", then(Join(delta_protocol::BuildFileRequest(0, 0, "nope.txt"), end)), 18},
      {"traversal file",
       then(Join(delta_protocol::BuildFileRequest(0, 0, "../../etc/passwd"), end)), 18},
      {"resume past the end", then(Join(delta_protocol::BuildFileRequest(4, 0, "abc.txt"), end)),
       19},
      {"unknown file with checksums",
       then(Join(delta_protocol::BuildFileRequest(0, 13, "nope.txt"), checksums)), 18},
      {"refused file, checksums short of the count",
       then(Join(delta_protocol::BuildFileRequest(0, 14, "nope.txt"), checksums)), 16},
      {"too many checksums", then(delta_protocol::BuildFileRequest(0, 1u << 30, "abc.txt")), 16},
      {"malformed first message", {1, 'C'}, 16},
      {"file request first", delta_protocol::BuildFileRequest(0, 0, "abc.txt"), 16},
      {"more checksums than announced",
       then(Bytes{23,  'F', 0,   0,   0,   0,   0, 0, 0,  0,   8, 0, 0, 0, 'a',
                  'b', 'c', '.', 't', 'x', 't', 0, 0, 22, 'B', 0, 0, 0, 0, 0,
                  0,   0,   0,   0,   0,   0,   0, 0, 0,  0,   0, 0, 0, 0, 0}),
       16},
  };
  for (const RefusalCase& c : cases) {
    PackageServerSession session(repository, PackageServerLimits());
    const Bytes out = Serve(session, c.client, nullptr);
    ASSERT_GE(out.size(), 3u) << c.what;
    EXPECT_EQ(Bytes(out.end() - 3, out.end()), (Bytes{3, 'E', c.code})) << c.what;
    EXPECT_EQ(session.state(), PackageServerSession::kClosed) << c.what;
  }
}

// Tests who closes: after the package list the server waits for the client to close (what the
// client still sends changes nothing), and a refused file request gets its error only once its
// checksums are all read, so the client reads the error before the connection closes.
TEST(PackageServer, ClientClosesTheListAndRefusalsFollowTheChecksums) {
  PackageTree tree(Files{{"abc.txt", "abc"}});
  PackageRepository repository;
  ASSERT_TRUE(tree.Load(&repository));
  PackageServerSession list(repository, PackageServerLimits());
  EXPECT_EQ(Serve(list, Fixture("list_request.hex"), nullptr), Fixture("list_reply.hex"));
  EXPECT_EQ(list.state(), PackageServerSession::kListSent);
  EXPECT_TRUE(Serve(list, Fixture("list_request.hex"), nullptr).empty());
  EXPECT_EQ(list.state(), PackageServerSession::kListSent);

  PackageServerSession files(repository, PackageServerLimits());
  Serve(files, delta_protocol::BuildPackageRequest("Lobby"), nullptr);
  const std::vector<uint8_t> pairs(2 * delta_protocol::kChecksumPairSize, 7);
  EXPECT_TRUE(Serve(files,
                    Join(delta_protocol::BuildFileRequest(0, 2, "nope.txt"),
                         delta_protocol::BuildChecksumMessages(pairs.data(), 2)[0]),
                    nullptr)
                  .empty());
  EXPECT_EQ(files.state(), PackageServerSession::kRefusing);
  EXPECT_EQ(Serve(files, delta_protocol::EndOfChecksums(), nullptr), (Bytes{3, 'E', 18}));
  EXPECT_EQ(files.state(), PackageServerSession::kClosed);
}

// Tests that a file request announcing the largest checksum list the server takes makes it
// hold room for no more checksums than have arrived (a few bytes must not claim megabytes).
TEST(PackageServer, AnnouncedChecksumsClaimNoMemoryBeforeTheyArrive) {
  PackageTree tree(Files{{"abc.txt", "abc"}});
  PackageRepository repository;
  ASSERT_TRUE(tree.Load(&repository));
  const PackageServerLimits limits;
  PackageServerSession session(repository, limits);
  Bytes client = delta_protocol::BuildPackageRequest("Lobby");
  const Bytes request = delta_protocol::BuildFileRequest(0, limits.max_checksums, "abc.txt");
  client.insert(client.end(), request.begin(), request.end());
  Serve(session, client, nullptr);
  ASSERT_EQ(session.state(), PackageServerSession::kChecksums);
  EXPECT_LE(session.PendingChecksumRoomForTesting() * sizeof(delta_server::ClientBlock), 64u << 10);
}

// Tests that the messages-per-connection limit counts whole messages: a request that arrives
// a few bytes at a time passes a limit its messages fit, and one message more is refused.
TEST(PackageServer, MessageLimitCountsWholeMessages) {
  PackageTree tree(Files{{"abc.txt", "abc"}});
  PackageRepository repository;
  ASSERT_TRUE(tree.Load(&repository));
  Bytes client = delta_protocol::BuildPackageRequest("Lobby");
  for (const Bytes& more : {delta_protocol::BuildFileRequest(0, 0, "abc.txt"), Bytes{3, 'B', 0}}) {
    client.insert(client.end(), more.begin(), more.end());
  }
  PackageServerSession whole(repository, PackageServerLimits());
  const Bytes expected = Serve(whole, client, nullptr);
  ASSERT_EQ(Bytes(expected.end() - 3, expected.end()), (Bytes{'a', 'b', 'c'}));

  PackageServerLimits limits;
  limits.max_messages = 3;
  for (size_t piece : {size_t{1}, size_t{2}, size_t{5}, client.size()}) {
    PackageServerSession session(repository, limits);
    Bytes out;
    size_t fed = 0;
    Bytes unread;
    while (fed < client.size()) {
      const size_t n = std::min(piece, client.size() - fed);
      unread.insert(unread.end(), client.begin() + static_cast<std::ptrdiff_t>(fed),
                    client.begin() + static_cast<std::ptrdiff_t>(fed + n));
      fed += n;
      for (;;) {
        PackageServerSession::Output output;
        const size_t used = session.Feed(unread.data(), unread.size(), &output);
        unread.erase(unread.begin(), unread.begin() + static_cast<std::ptrdiff_t>(used));
        out.insert(out.end(), output.bytes.begin(), output.bytes.end());
        if (!output.encode) break;
        std::vector<uint8_t> content;
        ASSERT_TRUE(ReadServedFile(*output.job.file, &content));
        const EncodeResult result = EncodeFile(content, output.job);
        out.insert(out.end(), result.messages.begin(), result.messages.end());
        session.EncodeDone();
      }
    }
    EXPECT_EQ(out, expected) << "pieces of " << piece;
    EXPECT_EQ(session.state(), PackageServerSession::kFileRequest) << "pieces of " << piece;

    // A fourth message passes the limit.
    const Bytes fourth = delta_protocol::BuildFileRequest(0, 0, "abc.txt");
    PackageServerSession::Output output;
    session.Feed(fourth.data(), fourth.size(), &output);
    EXPECT_EQ(output.bytes, (Bytes{3, 'E', 16})) << "pieces of " << piece;
    EXPECT_EQ(session.state(), PackageServerSession::kClosed);
  }
}

// `count` bytes from the socket, or fewer when it closes or goes silent first.
std::string ReadCount(Client& socket, size_t count) {
  std::string bytes;
  while (bytes.size() < count) {
    const std::string chunk = socket.ReadSome();
    if (chunk.empty()) break;
    bytes += chunk;
  }
  return bytes;
}

struct CapCase {
  const char* what;
  ConnectionLimits limits;
  const char* held_from;  // the address of the connections that fill the cap
  int held;
  const char* over_from;  // the address of the connection over the cap
  const char* logged;     // the refusal's log line says this
};

// Tests the package service's caps on open connections, in total and per client address: with
// a cap reached, the next connection is closed at once without an answer and logged, while a
// client admitted before still gets its whole file; once connections close, their places are
// taken again.
TEST(PackageServer, ConnectionsOverTheCapsAreClosedAtOnce) {
  std::string big(100000, '\0');
  std::mt19937 random(5);
  for (char& c : big) c = static_cast<char>('a' + random() % 5);
  PackageTree tree(Files{{"big.bin", big}});
  PackageRepository repository;
  ASSERT_TRUE(tree.Load(&repository));
  Bytes request = delta_protocol::BuildPackageRequest("Lobby");
  for (const Bytes& more : {delta_protocol::BuildFileRequest(0, 0, "big.bin"), Bytes{3, 'B', 0}}) {
    request.insert(request.end(), more.begin(), more.end());
  }
  PackageServerSession reference(repository, PackageServerLimits());
  const Bytes expected = Serve(reference, request, nullptr);

  const CapCase cases[] = {
      {"service cap",
       {3, 64},
       "127.0.0.1",
       2,
       "127.0.0.3",
       "refused: 3 connections open (the limit)"},
      {"address cap",
       {64, 2},
       "127.0.0.2",
       2,
       "127.0.0.2",
       "refused: 2 connections open from 127.0.0.2 (the limit per address)"},
  };
  for (const CapCase& c : cases) {
    PackageServerLimits limits;
    limits.connections = c.limits;
    RunningServices services({tree.Config()}, [&limits](ServeContext& context) {
      return MakePackageServices(context, limits);
    });
    ASSERT_TRUE(services.started()) << c.what;
    const int port = services.port(0);
    // Accepted in the order they connect: the admitted client, the held ones, the one over.
    Client admitted(port, "127.0.0.1");
    std::vector<std::unique_ptr<Client>> held;
    for (int i = 0; i < c.held; ++i) held.push_back(std::make_unique<Client>(port, c.held_from));
    Client over(port, c.over_from);
    ASSERT_TRUE(over.connected()) << c.what;
    EXPECT_TRUE(over.ClosedWithoutAnswer()) << c.what;

    admitted.Send(std::string(request.begin(), request.end()));
    std::string got;
    while (got.size() < expected.size()) {
      const std::string chunk = admitted.ReadSome();
      if (chunk.empty()) break;
      got += chunk;
    }
    EXPECT_EQ(Bytes(got.begin(), got.end()), expected) << c.what;
    EXPECT_NE(services.log().find(c.logged), std::string::npos) << c.what << services.log();

    // Closed connections give their places back (the server sees the close a moment later).
    held.clear();
    bool answered = false;
    const Bytes list_request = Fixture("list_request.hex");
    const size_t list_request_reply_size = Fixture("list_reply.hex").size();
    for (int attempt = 0; attempt < 100 && !answered; ++attempt) {
      Client again(port, c.over_from);
      again.Send(std::string(list_request.begin(), list_request.end()));
      const std::string reply = ReadCount(again, list_request_reply_size);
      answered = Bytes(reply.begin(), reply.end()) == Fixture("list_reply.hex");
      if (!answered) usleep(20000);
    }
    EXPECT_TRUE(answered) << c.what;
  }
}

// A client session over a blocking socket: installs package Lobby from a running server.
bool InstallOverSocket(int port, const Library::String& install, std::string* failure) {
  delta_test::SessionHarness client({"Lobby"}, install);
  for (int pass = 0; pass < 2; ++pass) {
    Client socket(port);
    if (!socket.connected()) {
      *failure = "no connection";
      return false;
    }
    client.events.clear();
    client.Connect();
    for (;;) {
      const Bytes request = client.TakeSent();
      if (!request.empty()) socket.Send(std::string(request.begin(), request.end()));
      if (!client.events.empty()) break;
      const std::string chunk = socket.ReadSome();
      if (chunk.empty()) {
        *failure = "server closed or silent";
        return false;
      }
      client.Feed(Bytes(chunk.begin(), chunk.end()));
    }
    if (!(client.events == std::vector<delta_test::Event>{{delta_test::Event::kContinue}})) {
      *failure = "event " + std::to_string(client.events[0].message_id);
      return false;
    }
  }
  return true;
}

// `size` letters from a to g, the same for the same seed (a file whose blocks repeat).
std::string Letters(size_t size, unsigned seed) {
  std::string letters(size, '\0');
  std::mt19937 random(seed);
  for (char& c : letters) c = static_cast<char>('a' + random() % 7);
  return letters;
}

// The package services with the default caps, for RunningServices.
std::vector<std::unique_ptr<Service>> PackageServicesWithDefaultLimits(ServeContext& context) {
  return MakePackageServices(context, PackageServerLimits());
}

// Tests the running service: 50 clients at once install the same files byte-identical (the
// encoding of the large file is served from one job and the cache), and a client that never
// reads its answer does not hold the others up.
TEST(PackageServer, ManyClientsOverSockets) {
  const std::string big = Letters(200000, 3);
  PackageTree tree(Files{{"big.bin", big}, {"abc.txt", "abc"}});
  RunningServices services({tree.Config()}, PackageServicesWithDefaultLimits);
  ASSERT_TRUE(services.started());
  const int port = services.port(0);

  Client stalled(port);  // asks for the big file and never reads
  {
    Bytes request = delta_protocol::BuildPackageRequest("Lobby");
    const Bytes file = delta_protocol::BuildFileRequest(0, 0, "big.bin");
    request.insert(request.end(), file.begin(), file.end());
    request.insert(request.end(), {3, 'B', 0});
    stalled.Send(std::string(request.begin(), request.end()));
  }

  constexpr int kClients = 50;
  std::vector<std::thread> threads;
  std::vector<std::string> failures(kClients);
  std::vector<fs::path> folders;
  for (int i = 0; i < kClients; ++i) {
    folders.push_back(tree.install() / ("client" + std::to_string(i)));
    fs::create_directories(folders.back());
  }
  for (int i = 0; i < kClients; ++i) {
    threads.emplace_back([&, i] {
      std::string failure;
      if (!InstallOverSocket(port, Library::String(folders[i].wstring().c_str()), &failure)) {
        failures[i] = failure.empty() ? "failed" : failure;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  for (int i = 0; i < kClients; ++i) {
    EXPECT_EQ(failures[i], "") << i;
    EXPECT_EQ(ReadAll(folders[i] / "_patch/Lobby/big.bin"), big) << i;
  }
  // The list request on the same port.
  Client list(port);
  const Bytes request = Fixture("list_request.hex");
  list.Send(std::string(request.begin(), request.end()));
  // The client closes the list connection: read the reply's bytes, no more.
  const std::string reply = ReadCount(list, Fixture("list_reply.hex").size());
  EXPECT_EQ(Bytes(reply.begin(), reply.end()), Fixture("list_reply.hex"));
  EXPECT_NE(services.log().find("from cache"), std::string::npos);
}

// Installs package Lobby into a new folder under `tree` and returns its abc.txt (empty when the
// installation failed).
std::string InstalledAbc(const PackageTree& tree, int port) {
  static int count = 0;
  const fs::path folder = tree.install() / ("reload" + std::to_string(count++));
  fs::create_directories(folder);
  std::string failure;
  if (!InstallOverSocket(port, Library::String(folder.wstring().c_str()), &failure)) return "";
  return ReadAll(folder / "_patch/Lobby/abc.txt");
}

// Waits (at most 5 s) until the log has a line containing `part`.
bool WaitForLogLine(RunningServices& services, const std::string& part) {
  for (int i = 0; i < 500; ++i) {
    if (services.LogNow().find(part) != std::string::npos) return true;
    usleep(10000);
  }
  return false;
}

// `size` random bytes (incompressible), the same for the same seed.
std::string RandomText(size_t size, unsigned seed) {
  std::string bytes(size, '\0');
  std::mt19937 random(seed);
  for (char& c : bytes) c = static_cast<char>(random() & 0xFF);
  return bytes;
}

struct StreamCase {
  const char* name;
  std::string content;
  std::string installed;  // the installed copy ("" for none)
  size_t staged;          // bytes already in the staging folder (a resume)
};

// Tests the running service's streamed answers: files at the slice's edges, compressible and
// not, updates against an installed copy, resumes, and a package of 300 more files, all
// arrive byte for byte.
TEST(PackageServer, StreamedAnswersArriveWhole) {
  const size_t slice = kDefaultSliceBytes;
  std::string edited = Letters(3 * slice, 8);
  for (size_t at : {size_t{10}, slice - 3, slice + 700, 3 * slice - 2}) edited[at] = 'z';
  // clang-format off
  const std::vector<StreamCase> cases = {
      {"empty.bin",        "",                              "",                0},
      {"one.bin",          "x",                             "",                0},
      {"below.bin",        Letters(slice - 1, 1),           "",                0},
      {"slice.bin",        Letters(slice, 2),               "",                0},
      {"above.bin",        Letters(slice + 1, 3),           "",                0},
      {"raw.bin",          RandomText(2 * slice + 513, 4),  "",                0},
      {"update.bin",       edited,                          Letters(3 * slice, 8), 0},
      {"resume.bin",       Letters(2 * slice + 7, 5),       "",                1000},
      {"resume_slice.bin", RandomText(3 * slice, 6),        "",                slice},
  };
  // clang-format on
  Files files = ManyFiles(300);
  for (const StreamCase& c : cases) files.push_back({c.name, c.content});
  PackageTree tree(files);
  const fs::path folder = tree.install() / "streamed";
  for (const StreamCase& c : cases) {
    if (!c.installed.empty()) WriteAll(folder / c.name, c.installed);
    if (c.staged > 0) WriteAll(folder / "_patch/Lobby" / c.name, c.content.substr(0, c.staged));
  }
  RunningServices services({tree.Config()}, PackageServicesWithDefaultLimits);
  ASSERT_TRUE(services.started());
  std::string failure;
  ASSERT_TRUE(
      InstallOverSocket(services.port(0), Library::String(folder.wstring().c_str()), &failure))
      << failure;
  for (const auto& [name, bytes] : files) {
    EXPECT_EQ(ReadAll(folder / "_patch/Lobby" / name), bytes) << name;
  }
  // The last line of an answer is logged once its last byte is written: a moment after
  // the client has it.
  const size_t blocks = 3 * slice / 512;  // four of them changed
  EXPECT_TRUE(WaitForLogLine(services, "file \"Lobby/update.bin\": " + std::to_string(blocks) +
                                           " checksums, resume 0: " + std::to_string(blocks - 4) +
                                           " block references"))
      << services.LogNow();
  EXPECT_TRUE(WaitForLogLine(services, "file \"Lobby/resume.bin\": 0 checksums, resume 1000"));
}

// Writes publish's encoding of `bytes` for Lobby's file `name`.
void WriteEncoding(const PackageTree& tree, const std::string& name, const std::string& bytes) {
  uint32_t words[4];
  Md4::Digest(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), words);
  uint8_t digest[16];
  for (int i = 0; i < 16; ++i) digest[i] = static_cast<uint8_t>(words[i / 4] >> (8 * (i % 4)));
  std::string error;
  ASSERT_TRUE(delta_server::WriteFreshEncoding(
      delta_server::FreshEncodingPath(tree.packages(), "Lobby", name),
      reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), digest,
      delta_server::LiteralCoding::Thorough(), delta_server::kCodingThorough, &error))
      << error;
}

// Tests that a client with no copy is sent publish's encoding when it belongs to the file
// served (several chunks, and an empty file), that a stale one is ignored, and that one
// found damaged while it is sent ends that answer, after which the file is encoded here
// and the client's retry installs it.
TEST(PackageServer, PublishedEncodingsAreSentWhenTheyHold) {
  const std::string big = Letters(5 * kDefaultSliceBytes + 99, 11);
  const std::string damaged = Letters(3 * kDefaultSliceBytes, 12);
  PackageTree tree(Files{
      {"big.txt", big}, {"none.bin", ""}, {"stale.txt", "new text"}, {"damaged.txt", damaged}});
  WriteEncoding(tree, "big.txt", big);
  WriteEncoding(tree, "none.bin", "");
  WriteEncoding(tree, "stale.txt", "old text");
  WriteEncoding(tree, "damaged.txt", damaged);
  {
    // A byte of the second chunk's messages changed: its CRC fails once it is read.
    const fs::path path = delta_server::FreshEncodingPath(tree.packages(), "Lobby", "damaged.txt");
    std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
    const auto size = fs::file_size(path);
    file.seekp(static_cast<std::streamoff>(size - 10));
    file.put('\x55');
  }
  RunningServices services({tree.Config()}, PackageServicesWithDefaultLimits);
  ASSERT_TRUE(services.started());
  const fs::path first = tree.install() / "first";
  fs::create_directories(first);
  std::string failure;
  EXPECT_FALSE(
      InstallOverSocket(services.port(0), Library::String(first.wstring().c_str()), &failure));
  EXPECT_TRUE(WaitForLogLine(services, "damaged.txt.fresh is damaged")) << services.LogNow();
  const fs::path second = tree.install() / "second";
  fs::create_directories(second);
  ASSERT_TRUE(
      InstallOverSocket(services.port(0), Library::String(second.wstring().c_str()), &failure))
      << failure;
  for (const auto& [name, bytes] : Files{{"big.txt", big},
                                         {"none.bin", ""},
                                         {"stale.txt", "new text"},
                                         {"damaged.txt", damaged}}) {
    EXPECT_EQ(ReadAll(second / "_patch/Lobby" / name), bytes) << name;
  }
  const std::string log = services.LogNow();
  EXPECT_NE(log.find("file \"Lobby/big.txt\": 0 checksums, resume 0, precomputed"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("file \"Lobby/none.bin\": 0 checksums, resume 0, precomputed"),
            std::string::npos)
      << log;
  EXPECT_EQ(log.find("file \"Lobby/stale.txt\": 0 checksums, resume 0, precomputed"),
            std::string::npos)
      << log;
}

// Tests backpressure: a client that asks for a large file (and queues 40 more requests behind
// it) and never reads gets only what the socket takes; the server's own unwritten output stays
// under the high-water mark plus one slice, and the connection is closed once idle.
TEST(PackageServer, AClientThatNeverReadsHoldsABoundedAnswer) {
  const std::string big = RandomText(32u << 20, 9);
  PackageTree tree(Files{{"big.bin", big}});
  PackageServerLimits limits;
  limits.idle_seconds = 1;
  RunningServices services({tree.Config()}, [&limits](ServeContext& context) {
    return MakePackageServices(context, limits);
  });
  ASSERT_TRUE(services.started());
  Client stalled(services.port(0));
  Bytes request = delta_protocol::BuildPackageRequest("Lobby");
  for (int i = 0; i < 41; ++i) {
    request = Join(request, delta_protocol::BuildFileRequest(0, 0, "big.bin"));
    request = Join(request, delta_protocol::EndOfChecksums());
  }
  stalled.Send(std::string(request.begin(), request.end()));
  ASSERT_TRUE(WaitForLogLine(services, "idle; closed with")) << services.LogNow();
  const std::string log = services.LogNow();
  const size_t at = log.find("idle; closed with ");
  uint64_t produced = 0, unwritten = 0;
  ASSERT_EQ(std::sscanf(log.c_str() + at,
                        "idle; closed with %" SCNu64 " bytes of the answer produced, %" SCNu64,
                        &produced, &unwritten),
            2)
      << log;
  EXPECT_LT(produced, big.size() / 2) << log;
  EXPECT_LE(unwritten, limits.high_water + 2 * kDefaultSliceBytes) << log;
  // Only the first request was read, and its line says it ended with the connection.
  size_t requests = 0;
  for (size_t at = log.find("file \"Lobby/big.bin\""); at != std::string::npos;
       at = log.find("file \"Lobby/big.bin\"", at + 1)) {
    ++requests;
  }
  EXPECT_EQ(requests, 1u) << log;
  EXPECT_TRUE(WaitForLogLine(services, "bytes sent; closed before the end")) << log;
}

// Tests the checksum limit: a client that sends more checksums than the limit holds has
// the rest read and dropped (their blocks travel as literals), the file still arrives
// whole, the log says so, and the connection never holds more than the limit.
TEST(PackageServer, ChecksumsPastTheLimitAreDropped) {
  const std::string content = Letters(30 * 512, 4);
  PackageTree tree(Files{{"f.bin", content}});
  WriteAll(tree.install() / "f.bin", content.substr(0, 29 * 512) + "changed");
  PackageRepository repository;
  ASSERT_TRUE(tree.Load(&repository));
  PackageServerLimits limits;
  limits.max_checksum_bytes = 10 * delta_protocol::kChecksumPairSize;
  delta_test::SessionHarness client({"Lobby"}, tree.InstallFolder());
  std::vector<std::string> log;
  for (int pass = 0; pass < 2; ++pass) {
    PackageServerSession server(repository, limits);
    client.events.clear();
    client.Connect();
    for (int round = 0; round < 1000; ++round) {
      const Bytes request = client.TakeSent();
      if (request.empty()) break;
      client.Feed(Serve(server, request, &log));
      EXPECT_LE(server.PendingChecksumRoomForTesting(), 10u);
    }
    ASSERT_EQ(client.events, (std::vector<delta_test::Event>{{delta_test::Event::kContinue}}));
  }
  EXPECT_EQ(ReadAll(tree.install() / "_patch/Lobby/f.bin"), content);
  std::string all;
  for (const std::string& line : log) all += line + "\n";
  EXPECT_NE(all.find("checksum limit of 200 bytes: kept 10 of 30 checksums"), std::string::npos)
      << all;
  EXPECT_NE(all.find("refs 10 literal " + std::to_string(20 * 512)), std::string::npos) << all;
}

// Tests the budget all connections share: a list larger than what is left keeps what
// fits, one that finds the budget taken by others keeps none, the file arrives whole
// either way, the log names the budget, and the room comes back with the job.
TEST(PackageServer, ChecksumsPastTheSharedBudgetAreDroppedAndTheRoomComesBack) {
  const std::string content = Letters(30 * 512, 4);
  auto budget = std::make_shared<ChecksumBudget>(12 * delta_protocol::kChecksumPairSize);
  const struct {
    size_t taken_by_others;
    const char* line;
  } cases[] = {
      {0, "checksum budget of 240 bytes for all connections: kept 12 of 30 checksums"},
      {12 * delta_protocol::kChecksumPairSize,
       "checksum budget of 240 bytes for all connections: kept 0 of 30 checksums"},
  };
  for (const auto& c : cases) {
    PackageTree tree(Files{{"f.bin", content}});
    WriteAll(tree.install() / "f.bin", content.substr(0, 29 * 512) + "changed");
    PackageRepository repository;
    ASSERT_TRUE(tree.Load(&repository));
    ChecksumHold others(budget);
    ASSERT_EQ(others.TakeUpTo(c.taken_by_others, delta_protocol::kChecksumPairSize),
              c.taken_by_others);
    delta_test::SessionHarness client({"Lobby"}, tree.InstallFolder());
    std::vector<std::string> log;
    for (int pass = 0; pass < 2; ++pass) {  // the sizes, then the files
      PackageServerSession server(repository, PackageServerLimits(), budget);
      client.events.clear();
      client.Connect();
      for (int round = 0; round < 1000; ++round) {
        const Bytes request = client.TakeSent();
        if (request.empty()) break;
        client.Feed(Serve(server, request, &log));
        EXPECT_LE(budget->used(), budget->total());
      }
      ASSERT_EQ(client.events, (std::vector<delta_test::Event>{{delta_test::Event::kContinue}}));
    }
    EXPECT_EQ(budget->used(), c.taken_by_others) << "the job's room did not come back";
    EXPECT_EQ(ReadAll(tree.install() / "_patch/Lobby/f.bin"), content);
    std::string all;
    for (const std::string& line : log) all += line + "\n";
    EXPECT_NE(all.find(c.line), std::string::npos) << all;
  }
  EXPECT_EQ(budget->used(), 0u);
}

// Tests the cap on LZ encoders at work: with room, a compressible file's literals go
// compressed; with none left, the same file goes raw and still arrives whole.
TEST(PackageServer, PastTheEncoderCapLiteralsGoRaw) {
  const std::string letters = Letters(100000, 6);
  for (const size_t cap : {size_t{16}, size_t{0}}) {
    SCOPED_TRACE(cap);
    PackageTree tree(Files{{"letters.txt", letters}});
    PackageServerLimits limits;
    limits.max_lz_encoders = cap;
    RunningServices services({tree.Config()}, [&limits](ServeContext& context) {
      return MakePackageServices(context, limits);
    });
    ASSERT_TRUE(services.started());
    const fs::path folder = tree.install() / "capped";
    std::string failure;
    ASSERT_TRUE(
        InstallOverSocket(services.port(0), Library::String(folder.wstring().c_str()), &failure))
        << failure;
    EXPECT_EQ(ReadAll(folder / "_patch/Lobby/letters.txt"), letters);
    const std::string expected = cap > 0 ? "literal bytes compressed" : "literal bytes raw";
    EXPECT_TRUE(WaitForLogLine(services, "100000 " + expected)) << services.LogNow();
  }
}

// Tests a reload: new connections get the republished files, while a connection under way
// keeps the catalogue it started with and answers exactly as before the reload.
TEST(PackageServer, ReloadServesRepublishedFilesAndKeepsSessionsUnderWay) {
  PackageTree tree(Files{{"big.bin", Letters(100000, 5)}, {"abc.txt", "abc"}});
  RunningServices services({tree.Config()}, PackageServicesWithDefaultLimits);
  ASSERT_TRUE(services.started());
  const int port = services.port(0);
  ASSERT_EQ(InstalledAbc(tree, port), "abc");

  const Bytes package = delta_protocol::BuildPackageRequest("Lobby");
  Bytes rest = delta_protocol::BuildFileRequest(0, 0, "big.bin");
  rest.insert(rest.end(), {3, 'B', 0});
  std::string before;
  {
    Client reference(port);
    Bytes all = package;
    all.insert(all.end(), rest.begin(), rest.end());
    reference.Send(std::string(all.begin(), all.end()));
    before = reference.ReadToClose();
  }
  ASSERT_FALSE(before.empty());

  Client under_way(port);
  under_way.Send(std::string(package.begin(), package.end()));
  std::string answer = under_way.ReadSome();  // the package is found in the old catalogue
  ASSERT_FALSE(answer.empty());

  tree.Set("abc.txt", "abcd, republished");
  services.Reload();
  ASSERT_TRUE(WaitForLogLine(services, "reloaded Test: 2 packages")) << services.LogNow();
  EXPECT_EQ(InstalledAbc(tree, port), "abcd, republished");

  under_way.Send(std::string(rest.begin(), rest.end()));
  while (answer.size() < before.size()) {
    const std::string more = under_way.ReadSome();
    if (more.empty()) break;
    answer += more;
  }
  EXPECT_EQ(answer, before);
}

// Tests that a reload that cannot read the packages keeps serving the ones loaded before and
// logs why; a later reload that can read them takes.
TEST(PackageServer, FailedReloadKeepsServing) {
  PackageTree tree(Files{{"abc.txt", "abc"}});
  RunningServices services({tree.Config()}, PackageServicesWithDefaultLimits);
  ASSERT_TRUE(services.started());
  const int port = services.port(0);
  const fs::path description = tree.Config().package_description;
  const std::string good = ReadAll(description);
  WriteAll(description, "[package Lobby\n");
  services.Reload();
  ASSERT_TRUE(WaitForLogLine(services, "reload of Test failed, still serving"))
      << services.LogNow();
  EXPECT_EQ(InstalledAbc(tree, port), "abc");

  WriteAll(description, good);
  tree.Set("abc.txt", "new");
  services.Reload();
  ASSERT_TRUE(WaitForLogLine(services, "reloaded Test")) << services.LogNow();
  EXPECT_EQ(InstalledAbc(tree, port), "new");
}

}  // namespace
}  // namespace casino_ops
