// The content-network service: target lookup below the root (also through
// symbolic links), and a live server answering GET, HEAD, ranges, conditional
// requests and refusals, with keep-alive.
#include "cdn_service.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>

#include <filesystem>
#include <fstream>
#include <string>

#include "serve_test_support.h"

namespace casino_ops {
namespace {

namespace fs = std::filesystem;

// Gives each test its own temporary folder, with the served root "cdn" inside it and a file beside
// that root which must never be served. Tests add further files below root_ when they need them
// and pass Casino() to RunningServices.
class CdnServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp overwrites the X characters in place, so this has to be a writable array and not a
    // pointer to a literal.
    char folder[] = "/tmp/cdn_service_test.XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    base_ = folder;
    root_ = base_ / "cdn";
    fs::create_directories(root_ / "games" / "lobby");
    // Each of these temporary streams is closed at the end of its statement, so the content is on
    // disk before a server can read it. This file is 29 bytes long, a number the HEAD check relies
    // on.
    std::ofstream(root_ / "package_list.ini", std::ios::binary)
        << "[manifest]\r\npackage_count=1\r\n";
    // The blank in the name makes requests use %20, and 300000 bytes is more than the 64 KiB that
    // go out together with the header, so this file takes the sendfile path.
    std::ofstream(root_ / "games" / "lobby" / "two words.bin", std::ios::binary)
        << std::string(300000, 'x');
    std::ofstream(root_ / "digits.txt", std::ios::binary) << "0123456789";
    std::ofstream(root_ / "games" / "lobby" / "empty.txt", std::ios::binary);
    std::ofstream(base_ / "secret.txt", std::ios::binary) << "outside";
    // Links that leave the root: this one names an outside file directly, and "up" names the
    // folder above the root, so a path can also leave through a folder in its middle.
    fs::create_symlink(base_ / "secret.txt", root_ / "escape.txt");
    fs::create_symlink(base_, root_ / "up");
    // Links that stay inside the root are served, whether their target is written as an absolute
    // path or, as in the next one, relative to the link.
    fs::create_symlink(root_ / "digits.txt", root_ / "alias.txt");
    fs::create_symlink("digits.txt", root_ / "relative-alias.txt");
    // Resolved from the link's own folder "games", "../.." is base_, so this relative link leads
    // outside the root as well.
    fs::create_symlink("../..", root_ / "games" / "up-relative");
  }
  // remove_all deletes a symbolic link itself and does not follow it, so the links back up to
  // base_ cause no loop.
  void TearDown() override { fs::remove_all(base_); }
  CasinoConfig Casino() const {
    CasinoConfig casino;
    casino.name = "Demo Casino";
    casino.cdn_root = root_.string();
    // Port 0 lets the system pick a free port, so test runs do not collide; the tests ask
    // services.port(0) for the real one.
    casino.cdn_port = 0;
    return casino;
  }
  fs::path base_;
  fs::path root_;
};

// Tests which request targets name a served file and which are refused, and with what status.
TEST_F(CdnServiceTest, TargetsMapOnlyToFilesBelowTheRoot) {
  // A well-formed target that reaches no servable file gets 404, and this includes folders and
  // links out of the root. A target that is badly spelled gets 400 even if it would lead to a real
  // file, as "/games/../package_list.ini" would. Escapes are decoded before the check, so "%2e%2e"
  // counts as ".." and "%5c" as a backslash. A query after "?" is ignored.
  struct Case {
    const char* target;
    int status;
  } cases[] = {
      {"/package_list.ini", 200},
      {"/package_list.ini?x=1", 200},
      {"/games/lobby/two%20words.bin", 200},
      {"/alias.txt", 200},
      {"/relative-alias.txt", 200},
      {"/games/up-relative/secret.txt", 404},
      {"/games/lobby", 404},
      {"/missing.ini", 404},
      {"/escape.txt", 404},
      {"/up/secret.txt", 404},
      {"/games/../package_list.ini", 400},
      {"/games/%2e%2e/package_list.ini", 400},
      {"/./package_list.ini", 400},
      {"/games//lobby/two%20words.bin", 400},
      {"/games%5clobby", 400},
      {"/bad%zz", 400},
      {"/nul%00", 400},
      {"http://host/package_list.ini", 400},
      {"", 400},
  };
  for (const Case& c : cases) {
    int status = 0;
    // The path is empty exactly when the status is not 200, so a caller can test either one.
    const std::string path = CdnFileForTarget(root_.string(), c.target, &status);
    EXPECT_EQ(status, c.status) << c.target;
    EXPECT_EQ(path.empty(), c.status != 200) << c.target;
    // The kernel's walk (symbolic links it will not follow checked as above) agrees.
    int open_status = 0;
    struct stat info {};
    // Looking up a path and opening a target must give the same status for every row, so a change
    // to the rules of one has to be made in the other too.
    const auto file = CdnOpenTarget(root_.string(), c.target, &info, &open_status);
    EXPECT_EQ(open_status, c.status) << c.target;
    EXPECT_EQ(file == nullptr, c.status != 200) << c.target;
  }
}

// Tests a live server: GET with Content-Length and body, HEAD without body, 404 and
// 405 with lengths, all on one kept-alive connection, closed after "Connection: close".
TEST_F(CdnServiceTest, LiveServerAnswersOnOneConnection) {
  RunningServices services({Casino()}, MakeCdnServices);
  ASSERT_TRUE(services.started());
  Client client(services.port(0));
  ASSERT_TRUE(client.connected());
  // The requests on this connection go out one at a time, each after the previous answer was read
  // in full. A wrong Content-Length would therefore upset the answers that follow.
  client.Send("GET /games/lobby/two%20words.bin HTTP/1.1\r\nHost: x\r\n\r\n");
  const HttpAnswer file = client.ReadAnswer();
  EXPECT_EQ(file.status, 200);
  EXPECT_EQ(file.header("content-type"), "application/octet-stream");
  EXPECT_EQ(file.body, std::string(300000, 'x'));
  client.Send("HEAD /package_list.ini HTTP/1.1\r\nHost: x\r\n\r\n");
  // The argument says that this answers a HEAD request: its Content-Length counts 29 bytes that
  // are never sent, and a reader waiting for them would hang or swallow the next answer.
  const HttpAnswer head = client.ReadAnswer(true);
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.header("content-length"), "29");
  EXPECT_EQ(head.header("content-type"), "text/plain");
  client.Send("GET /nothing HTTP/1.1\r\nHost: x\r\n\r\n");
  const HttpAnswer missing = client.ReadAnswer();
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(missing.body, "Not Found\n");
  client.Send("DELETE /package_list.ini HTTP/1.1\r\nHost: x\r\n\r\n");
  const HttpAnswer refused = client.ReadAnswer();
  // DELETE is a known method that is not allowed here, hence 405 with an Allow header. An unknown
  // method gets 400, as MalformedRequestsAreRefused shows.
  EXPECT_EQ(refused.status, 405);
  EXPECT_EQ(refused.header("allow"), "GET, HEAD");
  client.Send("GET /package_list.ini HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  // ReadToClose returns what arrives until the server closes the connection. Exactly one answer in
  // it also shows that no bytes were left over from the 405 before.
  const auto last = ParseAnswers(client.ReadToClose());
  ASSERT_EQ(last.size(), 1u);
  EXPECT_EQ(last[0].status, 200);
  EXPECT_EQ(last[0].header("connection"), "close");
  EXPECT_EQ(last[0].body, "[manifest]\r\npackage_count=1\r\n");
}

// Tests an empty file: GET and HEAD answer 200 with "Content-Length: 0" and end the answer, so
// the same connection serves the next request; many such requests leave the service answering.
TEST_F(CdnServiceTest, EmptyFileIsAWholeAnswer) {
  RunningServices services({Casino()}, MakeCdnServices);
  ASSERT_TRUE(services.started());
  // Every round opens a new connection and asks for the empty file twice, by GET and by HEAD,
  // which makes 80 empty answers from one running service.
  for (int round = 0; round < 40; ++round) {
    SCOPED_TRACE(round);
    Client client(services.port(0));
    ASSERT_TRUE(client.connected());
    client.Send("GET /games/lobby/empty.txt HTTP/1.1\r\nHost: x\r\n\r\n");
    const HttpAnswer empty = client.ReadAnswer();
    ASSERT_EQ(empty.status, 200);
    EXPECT_EQ(empty.header("content-length"), "0");
    EXPECT_EQ(empty.body, "");
    client.Send("HEAD /games/lobby/empty.txt HTTP/1.1\r\nHost: x\r\n\r\n");
    const HttpAnswer head = client.ReadAnswer(true);
    EXPECT_EQ(head.status, 200);
    EXPECT_EQ(head.header("content-length"), "0");
    // If an empty answer were not ended properly, this request on the same connection would get no
    // answer or a garbled one.
    client.Send("GET /digits.txt HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
    const auto next = ParseAnswers(client.ReadToClose());
    ASSERT_EQ(next.size(), 1u);
    EXPECT_EQ(next[0].body, "0123456789");
  }
}

// Tests that malformed requests are refused with 400 and the answer tells the client to close.
TEST_F(CdnServiceTest, MalformedRequestsAreRefused) {
  RunningServices services({Casino()}, MakeCdnServices);
  ASSERT_TRUE(services.started());
  // In order: a request line without a version, a version that is not served, and an unknown
  // method.
  const char* cases[] = {
      "GET /package_list.ini\r\n\r\n",
      "GET /package_list.ini HTTP/2.0\r\n\r\n",
      "BREW /package_list.ini HTTP/1.1\r\n\r\n",
  };
  for (const char* request : cases) {
    // Each case needs its own connection, because the 400 answer announces that the connection
    // will close.
    Client client(services.port(0));
    ASSERT_TRUE(client.connected());
    client.Send(request);
    const HttpAnswer answer = client.ReadAnswer();
    EXPECT_EQ(answer.status, 400) << request;
    EXPECT_EQ(answer.header("connection"), "close") << request;
  }
}

// Tests ranges, conditional requests and refusals as a table: status, a header and the body.
TEST_F(CdnServiceTest, RangesConditionsAndRefusals) {
  // The modification time on disk is the reference for the Last-Modified header and for the
  // If-Modified-Since rows below.
  struct stat info {};
  ASSERT_EQ(::stat((root_ / "digits.txt").c_str(), &info), 0);
  RunningServices services({Casino()}, MakeCdnServices);
  ASSERT_TRUE(services.started());
  // The file's validators, as the server gives them.
  Client probe(services.port(0));
  probe.Send("HEAD /digits.txt HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  // The flag marks the first answer as one to HEAD, so the parser does not look for the 10 bytes
  // that Content-Length announces.
  const auto head = ParseAnswers(probe.ReadToClose(), {true});
  ASSERT_EQ(head.size(), 1u);
  // The tag is kept as sent, with its quotes, and can be pasted straight into If-None-Match and
  // If-Range; the made-up tags in the table write their own quotes.
  const std::string tag = head[0].header("etag");
  const std::string modified = head[0].header("last-modified");
  ASSERT_FALSE(tag.empty());
  EXPECT_EQ(modified, HttpDate(info.st_mtim.tv_sec));
  EXPECT_EQ(head[0].header("accept-ranges"), "bytes");
  // If-Range with the current tag allows the part (206), while a stale tag brings the whole file
  // (200), so that a client never joins pieces of two versions. Several ranges in one header also
  // bring the whole file. An oversized header gets 431 and an oversized target 414, and both close
  // the connection. An empty body is compared only for 304; in the 416, 431 and 414 rows it means
  // that the body is not checked.
  struct Case {
    std::string headers;
    std::string target;
    int status;
    const char* header;  // checked when not null
    std::string value;
    std::string body;
  } cases[] = {
      {"Range: bytes=2-5\r\n", "/digits.txt", 206, "content-range", "bytes 2-5/10", "2345"},
      {"Range: bytes=7-\r\n", "/digits.txt", 206, "content-range", "bytes 7-9/10", "789"},
      {"Range: bytes=-3\r\n", "/digits.txt", 206, "content-range", "bytes 7-9/10", "789"},
      {"Range: bytes=20-30\r\n", "/digits.txt", 416, "content-range", "bytes */10", ""},
      {"Range: bytes=2-99999999999\r\n", "/digits.txt", 206, "content-range", "bytes 2-9/10",
       "23456789"},
      {"Range: bytes=4-\r\nIf-Range: " + tag + "\r\n", "/digits.txt", 206, "content-range",
       "bytes 4-9/10", "456789"},
      {"Range: bytes=4-\r\nIf-Range: \"stale\"\r\n", "/digits.txt", 200, nullptr, "", "0123456789"},
      {"Range: bytes=0-1,8-9\r\n", "/digits.txt", 200, nullptr, "", "0123456789"},
      {"If-None-Match: " + tag + "\r\n", "/digits.txt", 304, "etag", tag, ""},
      {"If-None-Match: \"other\", " + tag + "\r\n", "/digits.txt", 304, nullptr, "", ""},
      {"If-None-Match: *\r\n", "/digits.txt", 304, nullptr, "", ""},
      {"If-None-Match: \"other\"\r\n", "/digits.txt", 200, nullptr, "", "0123456789"},
      {"If-Modified-Since: " + modified + "\r\n", "/digits.txt", 304, nullptr, "", ""},
      {"If-Modified-Since: " + HttpDate(info.st_mtim.tv_sec - 60) + "\r\n", "/digits.txt", 200,
       nullptr, "", "0123456789"},
      {"", "/escape.txt", 404, nullptr, "", "Not Found\n"},
      {"", "/up/secret.txt", 404, nullptr, "", "Not Found\n"},
      {"", "/games/../digits.txt", 400, nullptr, "", "Bad Request\n"},
      {"", "/games/%2e%2e/digits.txt", 400, nullptr, "", "Bad Request\n"},
      {"X-Filler: " + std::string(9000, 'a') + "\r\n", "/digits.txt", 431, "connection", "close",
       ""},
      {"", "/" + std::string(9000, 'a'), 414, "connection", "close", ""},
      {"", "/games/lobby/index.html", 404, nullptr, "", "Not Found\n"},
  };
  // A fresh connection per row keeps the rows independent, which matters after the 431 and 414
  // rows close theirs.
  for (const Case& c : cases) {
    Client client(services.port(0));
    ASSERT_TRUE(client.connected());
    // Each header text in the table brings its own line end, so the last "\r\n" here is the blank
    // line that ends the request, even when a row has no headers.
    client.Send("GET " + c.target + " HTTP/1.1\r\nHost: x\r\n" + c.headers + "\r\n");
    const std::vector<HttpAnswer> answers = {client.ReadAnswer()};
    // The cut to 80 characters keeps the 9000-character rows from flooding a failure message.
    EXPECT_EQ(answers[0].status, c.status) << c.headers.substr(0, 80) << c.target.substr(0, 80);
    if (c.header != nullptr) {
      EXPECT_EQ(answers[0].header(c.header), c.value) << c.headers;
    }
    if (!c.body.empty() || c.status == 304) {
      EXPECT_EQ(answers[0].body, c.body) << c.headers;
    }
  }
  // The log (and the byte counters) hold what was sent: a range's bytes, none for HEAD.
  const std::string log = services.log();
  // Eight bytes belong to the range 2-99999999999, which was cut to 2-9. A count of the requested
  // or of the whole length would not match.
  EXPECT_NE(log.find("GET /digits.txt -> 206 8\n"), std::string::npos) << log;
  // Six bytes belong to the If-Range row that was answered with bytes 4-9.
  EXPECT_NE(log.find("GET /digits.txt -> 206 6\n"), std::string::npos) << log;
  // The line break directly after the status proves that no byte count is written for HEAD.
  EXPECT_NE(log.find("HEAD /digits.txt -> 200\n"), std::string::npos) << log;
}

// Tests the Range header's reading: one range clamped to the file, and the cases where the
// header is ignored (several ranges, another unit, unparsable) or cannot be met.
TEST(CdnRangeTest, RangeHeaders) {
  // clang-format off
  struct Case { const char* header; uint64_t size; ByteRange::Kind kind; uint64_t first, last; } cases[] = {
      {"bytes=0-0", 10, ByteRange::kPart, 0, 0},
      {"bytes=2-5", 10, ByteRange::kPart, 2, 5},
      {"bytes=7-", 10, ByteRange::kPart, 7, 9},
      {"bytes=-3", 10, ByteRange::kPart, 7, 9},
      {"bytes=-30", 10, ByteRange::kPart, 0, 9},
      {"bytes=2-99999999999", 10, ByteRange::kPart, 2, 9},
      {"bytes = 2 - 5", 10, ByteRange::kPart, 2, 5},
      {"BYTES=2-5", 10, ByteRange::kPart, 2, 5},
      {"bytes=10-", 10, ByteRange::kUnsatisfiable, 0, 0},
      {"bytes=20-30", 10, ByteRange::kUnsatisfiable, 0, 0},
      {"bytes=-0", 10, ByteRange::kUnsatisfiable, 0, 0},
      {"bytes=0-", 0, ByteRange::kUnsatisfiable, 0, 0},
      {"bytes=-1", 0, ByteRange::kUnsatisfiable, 0, 0},
      {"bytes=0-1,8-9", 10, ByteRange::kWhole, 0, 0},
      {"bytes=5-2", 10, ByteRange::kWhole, 0, 0},
      {"bytes=x-2", 10, ByteRange::kWhole, 0, 0},
      {"bytes=2", 10, ByteRange::kWhole, 0, 0},
      {"bytes=-", 10, ByteRange::kWhole, 0, 0},
      {"bytes=", 10, ByteRange::kWhole, 0, 0},
      {"items=2-5", 10, ByteRange::kWhole, 0, 0},
      {"bytes=99999999999999999999-", 10, ByteRange::kWhole, 0, 0},
      {"", 10, ByteRange::kWhole, 0, 0},
  };
  // clang-format on
  for (const Case& c : cases) {
    // The last position is cut to the end of the file, and a suffix longer than the file starts at
    // 0: "-30" of 10 bytes is 0-9. A start at or past the size cannot be met, nor can "-0", which
    // asks for no bytes, nor any range of an empty file. A reversed range such as "5-2" is invalid
    // and ignored. So is a start of twenty nines, which does not fit in 64 bits.
    const ByteRange range = ParseByteRange(c.header, c.size);
    EXPECT_EQ(range.kind, c.kind) << c.header << " of " << c.size;
    // The positions have a meaning for kPart alone, so the zeros in the other rows are not
    // compared.
    if (c.kind == ByteRange::kPart) {
      EXPECT_EQ(range.first, c.first) << c.header;
      EXPECT_EQ(range.last, c.last) << c.header;
    }
  }
}

// Tests GET, HEAD and ranges over files of 0, 1, 64 KiB (the largest sent with its header)
// and 64 KiB + 1 bytes (sent by sendfile), on one kept-alive connection per file: status,
// Content-Length, Content-Range and the exact bytes; an empty file is a whole answer.
TEST_F(CdnServiceTest, SizesAndRangesTable) {
  const size_t sizes[] = {0, 1, 65536, 65537};
  for (const size_t size : sizes) {
    std::string bytes(size, '\0');
    // The letters repeat only after 26 bytes, since 7 and 26 share no factor. A body shifted by a
    // byte or two therefore differs from the expected one, which a file of equal bytes would not
    // reveal.
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>('a' + i * 7 % 26);
    std::ofstream(root_ / ("file" + std::to_string(size)), std::ios::binary) << bytes;
  }
  RunningServices services({Casino()}, MakeCdnServices);
  ASSERT_TRUE(services.started());
  for (const size_t size : sizes) {
    SCOPED_TRACE(size);
    const std::string target = "/file" + std::to_string(size);
    // The expected bytes are read back from the file, so the answer is compared with what is
    // really on disk. The empty braces stand for the end-of-stream iterator.
    const std::string bytes = [&] {
      std::ifstream in(root_ / target.substr(1), std::ios::binary);
      return std::string(std::istreambuf_iterator<char>(in), {});
    }();
    // For an empty file size - 1 would wrap around to a huge number, hence the guard; the substr
    // calls below are guarded in the same way.
    const std::string last = size == 0 ? "" : std::to_string(size - 1);
    struct Case {
      std::string method;
      std::string range;  // the Range header's value, or none
      int status;
      std::string content_range;
      std::string body;  // for HEAD: what Content-Length must count
    };
    std::vector<Case> cases = {
        {"GET", "", 200, "", bytes},
        {"HEAD", "", 200, "", bytes},
        {"GET", "bytes=0-", size == 0 ? 416 : 206,
         size == 0 ? "bytes */0" : "bytes 0-" + last + "/" + std::to_string(size),
         size == 0 ? "" : bytes},
        {"GET", "bytes=-1", size == 0 ? 416 : 206,
         size == 0 ? "bytes */0" : "bytes " + last + "-" + last + "/" + std::to_string(size),
         size == 0 ? "" : bytes.substr(size - 1)},
        {"HEAD", "bytes=0-0", size == 0 ? 416 : 206,
         size == 0 ? "bytes */0" : "bytes 0-0/" + std::to_string(size),
         size == 0 ? "" : bytes.substr(0, 1)},
        {"GET", "bytes=0-99999999", size == 0 ? 416 : 206,
         size == 0 ? "bytes */0" : "bytes 0-" + last + "/" + std::to_string(size), bytes},
        {"GET", "bytes=" + std::to_string(size) + "-", 416, "bytes */" + std::to_string(size), ""},
        {"GET", "bytes=0-0,2-3", 200, "", bytes},
        {"GET", "bytes=nonsense", 200, "", bytes},
        {"GET", "bytes=3-1", 200, "", bytes},
    };
    Client client(services.port(0));
    ASSERT_TRUE(client.connected());
    for (const Case& c : cases) {
      SCOPED_TRACE(c.method + " " + c.range);
      client.Send(c.method + " " + target + " HTTP/1.1\r\nHost: x\r\n" +
                  (c.range.empty() ? "" : "Range: " + c.range + "\r\n") + "\r\n");
      const HttpAnswer answer = client.ReadAnswer(c.method == "HEAD");
      // A wrong status stops the test here, since later reads on this shared connection would say
      // little.
      ASSERT_EQ(answer.status, c.status);
      // This holds for HEAD too, where the length counts the body that GET would have sent. A 416
      // has to announce a length of 0.
      EXPECT_EQ(answer.header("content-length"), std::to_string(c.body.size()));
      EXPECT_EQ(answer.header("content-range"), c.content_range);
      if (c.method == "GET") {
        // EXPECT_TRUE keeps a failure from printing two bodies of up to 65537 bytes, which
        // EXPECT_EQ would do.
        EXPECT_TRUE(answer.body == c.body);
      }
    }
    // The connection still answers: every answer ended where its length said.
    client.Send("GET /digits.txt HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
    const auto after = ParseAnswers(client.ReadToClose());
    ASSERT_EQ(after.size(), 1u);
    EXPECT_EQ(after[0].body, "0123456789");
  }
}

// Tests that a file of several sendfile turns (5 MiB) arrives whole and exact.
TEST_F(CdnServiceTest, LargeFileArrivesWhole) {
  // The three extra bytes make the last piece a short one, so the end of the file does not fall on
  // a round boundary.
  std::string bytes(5 * 1024 * 1024 + 3, '\0');
  // The pattern repeats every 251 bytes, a prime, so it never lines up with blocks whose size is a
  // power of two. A block sent twice, skipped or swapped then shows up as a difference.
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 131 % 251);
  std::ofstream(root_ / "large.bin", std::ios::binary) << bytes;
  RunningServices services({Casino()}, MakeCdnServices);
  ASSERT_TRUE(services.started());
  Client client(services.port(0));
  client.Send("GET /large.bin HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  const auto answers = ParseAnswers(client.ReadToClose());
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0].header("content-length"), std::to_string(bytes.size()));
  EXPECT_TRUE(answers[0].body == bytes);
}

// Tests that clients up to the per-address cap are all served at once on the one loop, and
// that a connection over the cap is closed before a byte is read and logged.
TEST_F(CdnServiceTest, ConnectionsUpToTheCapsAreServed) {
  // Set by the factory below, so that the test can read the service's counters after the requests.
  ServeContext* context_seen = nullptr;
  RunningServices services({Casino()}, [&context_seen](ServeContext& context) {
    context_seen = &context;
    HttpLimits limits;
    // Eight connections in total but four per address: the fifth from one address meets the
    // address cap while the total still has room.
    limits.connections = {8, 4};
    std::vector<std::unique_ptr<Service>> list;
    auto service = std::make_unique<HttpService>(context, "cdn", 0, limits);
    // The handlers have to be added before the move into the list, which leaves "service" null.
    AddCdnHandlers(service->router(), context.casinos.front().cdn_root, context);
    list.push_back(std::move(service));
    return list;
  });
  ASSERT_TRUE(services.started());
  std::vector<std::unique_ptr<Client>> clients;
  // The clients stay in the vector because they must remain open; a closed one would free a place
  // and the next connection would be admitted.
  for (int i = 0; i < 4; ++i) {
    clients.push_back(std::make_unique<Client>(services.port(0)));
    ASSERT_TRUE(clients.back()->connected());
  }
  Client over(services.port(0));
  // Connecting still succeeds over the cap, because the service refuses by closing a connection
  // that already exists.
  ASSERT_TRUE(over.connected());
  EXPECT_TRUE(over.ClosedWithoutAnswer());
  Client other_address(services.port(0), "127.0.0.2");
  ASSERT_TRUE(other_address.connected());
  // The null entry stands for other_address, which lives on the stack, so that both loops below
  // also cover it.
  clients.push_back(nullptr);
  // All five requests are sent before any answer is read, so the connections are in use at the
  // same time.
  for (auto& client : clients) {
    Client* target = client ? client.get() : &other_address;
    target->Send("GET /digits.txt HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  }
  for (auto& client : clients) {
    Client* target = client ? client.get() : &other_address;
    const auto answers = ParseAnswers(target->ReadToClose());
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].body, "0123456789");
  }
  // Four answers to the first address and one to the second; the refused connection adds nothing.
  EXPECT_EQ(context_seen->stats->cdn_ok.load(), 5u);
  EXPECT_NE(services.LogNow().find("refused: 4 connections open from 127.0.0.1 (the limit per "
                                   "address)"),
            std::string::npos)
      << services.LogNow();
}

}  // namespace
}  // namespace casino_ops
