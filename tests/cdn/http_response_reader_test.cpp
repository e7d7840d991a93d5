/*
 * Drives the HTTP answer parser over byte strings held in memory, with no socket involved. A
 * helper plays the connection: it hands the reader head bytes until the head is done, then body
 * bytes, gathers the data spans the reader points out, and reports the end of input if the answer
 * is still open. A table of answers, accepted ones first and refused ones after, runs through that
 * helper in several piece sizes, so parser state lost between two calls shows up as a different
 * result. Two further tests look at the reported length and at the count of plain body bytes
 * ahead.
 */
#include "cdn/http_response_reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>

namespace {

using CdnHttp::HttpResponseReader;

// What a connection made of one answer's bytes.
struct Outcome {
  // Stays false when the reader refuses the bytes or the input ends too early; the other fields
  // then carry no result.
  bool ok = false;
  int status = 0;
  // UINT64_MAX means that no length is known, which keeps such an answer apart from one with a
  // length of 0.
  uint64_t length = UINT64_MAX;
  uint64_t range_start = UINT64_MAX;
  // A strong ETag with its quotes, or the Last-Modified text when the ETag is weak or absent;
  // empty when the answer offers neither.
  std::string validator;
  std::string body;
  bool reusable = false;
  std::string rest;  // bytes after the answer (the next answer's)
};

// Feeds wire to a reader in pieces of `piece` bytes, as a connection would,
// then ends the input when the answer is still open.
Outcome Read(const std::string& wire, size_t piece) {
  Outcome out;
  HttpResponseReader reader;
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(wire.data());
  size_t at = 0;
  // Goes from true to false once and never back, so ReadHead itself has to get past an interim
  // answer such as 100 Continue; otherwise the final head would be taken for body bytes.
  bool head = true;
  bool ended = false;
  while (at < wire.size() && !ended) {
    // The last piece may be shorter: 20 bytes in pieces of 7 go in as 7, 7 and 6.
    const size_t size = std::min(piece, wire.size() - at);
    size_t used = 0;
    // One piece can hold the end of the head, body data and the start of the next answer, so the
    // reader is called again on whatever it left. The loop relies on each call taking bytes,
    // finishing the head or ending the answer.
    while (used < size && !ended) {
      size_t taken = 0;
      HttpResponseReader::Result result;
      if (head) {
        result = reader.ReadHead(bytes + at + used, size - used, &taken);
        if (result == HttpResponseReader::Result::kHeadDone) head = false;
      } else {
        size_t data_at = 0;
        size_t data_size = 0;
        result = reader.ReadBody(bytes + at + used, size - used, &taken, &data_at, &data_size);
        // data_at counts from the pointer just passed in, so the span must be copied before used
        // moves on. Chunk framing is not part of the span: a call that takes only a size line adds
        // nothing.
        out.body.append(wire, at + used + data_at, data_size);
      }
      used += taken;
      if (result == HttpResponseReader::Result::kBad) return out;
      if (result == HttpResponseReader::Result::kDone) ended = true;
    }
    // Adds only what the reader took, not the whole piece, so after kDone this is the offset where
    // the next answer begins.
    at += used;
  }
  // A body with neither length nor chunks is complete only when the connection closes, so the end
  // of input is a good ending there. Inside a head, a counted body or a chunk it gives kBad.
  if (!ended && reader.EndOfInput() == HttpResponseReader::Result::kBad) return out;
  out.ok = true;
  out.status = reader.status();
  out.length = reader.length();
  out.range_start = reader.range_start();
  out.validator = reader.validator();
  out.reusable = reader.ReusableAfterBody();
  out.rest = wire.substr(at);
  return out;
}

// One table row: the bytes to feed and the outcome they must give. When ok is false the fields
// after it are fillers, because the test compares nothing more for that row.
struct Case {
  const char* name;
  std::string wire;
  bool ok;
  int status;
  std::string body;
  bool reusable;
  std::string validator;
  uint64_t range_start;
  std::string rest;
};

// The same value as the defaults in Outcome; it is expected wherever an answer has no range start
// or no length.
constexpr uint64_t kNone = UINT64_MAX;

// clang-format off
const Case kCases[] = {
    {"length", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nETag: \"a1\"\r\n\r\nhello",
     true, 200, "hello", true, "\"a1\"", kNone, ""},
    {"length, then the next answer",
     "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nhiHTTP/1.1 404 Not Found\r\n",
     true, 200, "hi", true, "", kNone, "HTTP/1.1 404 Not Found\r\n"},
    {"empty length", "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n", true, 200, "", true, "", kNone, ""},
    {"bare LF line ends", "HTTP/1.1 200 OK\nContent-Length: 3\n\nabc", true, 200, "abc", true, "", kNone, ""},
    {"no reason", "HTTP/1.1 200\r\nContent-Length: 1\r\n\r\nx", true, 200, "x", true, "", kNone, ""},
    {"names in any case, blanks around values",
     "HTTP/1.1 200 OK\r\ncontent-LENGTH: \t 4 \r\nLAST-modified:  Tue, 01 Dec 2026 10:00:00 GMT \r\n\r\nabcd",
     true, 200, "abcd", true, "Tue, 01 Dec 2026 10:00:00 GMT", kNone, ""},
    {"a weak ETag gives way to the date",
     "HTTP/1.1 200 OK\r\nETag: W/\"w\"\r\nLast-Modified: D\r\nContent-Length: 0\r\n\r\n",
     true, 200, "", true, "D", kNone, ""},
    {"chunked", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n1;ext=1\r\n!\r\n0\r\n\r\nNEXT",
     true, 200, "hello!", true, "", kNone, "NEXT"},
    {"chunked with trailers and hex in upper case",
     "HTTP/1.1 200 OK\r\nTransfer-Encoding: Chunked\r\n\r\nA\r\n0123456789\r\n0\r\nX-Sum: 1\r\n\r\n",
     true, 200, "0123456789", true, "", kNone, ""},
    {"chunked wins over a length, and the connection is not reused",
     "HTTP/1.1 200 OK\r\nContent-Length: 99\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nab\r\n0\r\n\r\n",
     true, 200, "ab", false, "", kNone, ""},
    {"206 with its first byte",
     "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 100-104/105\r\nContent-Length: 5\r\nETag: \"v1\"\r\n\r\n12345",
     true, 206, "12345", true, "\"v1\"", 100, ""},
    {"206 without a Content-Range", "HTTP/1.1 206 Partial\r\nContent-Length: 1\r\n\r\nz",
     true, 206, "z", true, "", kNone, ""},
    {"Connection: close ends reuse", "HTTP/1.1 200 OK\r\nConnection: keep-alive, Close\r\nContent-Length: 1\r\n\r\nq",
     true, 200, "q", false, "", kNone, ""},
    {"HTTP/1.0 ends reuse", "HTTP/1.0 200 OK\r\nContent-Length: 1\r\nConnection: keep-alive\r\n\r\nq",
     true, 200, "q", false, "", kNone, ""},
    {"body until the close", "HTTP/1.1 200 OK\r\n\r\nall of it", true, 200, "all of it", false, "", kNone, ""},
    {"an interim answer goes by",
     "HTTP/1.1 100 Continue\r\nX: y\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok",
     true, 200, "ok", true, "", kNone, ""},
    {"304 has no body", "HTTP/1.1 304 Not Modified\r\nContent-Length: 50\r\n\r\nNEXT", true, 304, "", true, "", kNone, "NEXT"},
    {"204 has no body", "HTTP/1.1 204 No Content\r\n\r\n", true, 204, "", true, "", kNone, ""},
    {"404 with its page", "HTTP/1.1 404 Not Found\r\nContent-Length: 3\r\n\r\nnot", true, 404, "not", true, "", kNone, ""},
    {"same length twice", "HTTP/1.1 200 OK\r\nContent-Length: 1\r\nContent-Length: 1\r\n\r\nx", true, 200, "x", true, "", kNone, ""},

    {"a body that ends early", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nshort", false, 0, "", false, "", kNone, ""},
    {"a chunk that ends early", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n9\r\nabc", false, 0, "", false, "", kNone, ""},
    {"chunks without their last", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n1\r\na\r\n", false, 0, "", false, "", kNone, ""},
    {"a head that ends early", "HTTP/1.1 200 OK\r\nContent-Le", false, 0, "", false, "", kNone, ""},
    {"nothing at all", "", false, 0, "", false, "", kNone, ""},
    {"not HTTP", "SSH-2.0-OpenSSH\r\n\r\n", false, 0, "", false, "", kNone, ""},
    {"HTTP/2 status line", "HTTP/2 200\r\n\r\n", false, 0, "", false, "", kNone, ""},
    {"a status of two digits", "HTTP/1.1 20 OK\r\n\r\n", false, 0, "", false, "", kNone, ""},
    {"a status of four digits", "HTTP/1.1 2000 OK\r\n\r\n", false, 0, "", false, "", kNone, ""},
    {"a protocol switch", "HTTP/1.1 101 Switching\r\n\r\n", false, 0, "", false, "", kNone, ""},
    {"a header without colon", "HTTP/1.1 200 OK\r\nbroken\r\n\r\n", false, 0, "", false, "", kNone, ""},
    {"a blank before the colon", "HTTP/1.1 200 OK\r\nContent-Length : 1\r\n\r\nx", false, 0, "", false, "", kNone, ""},
    {"a folded line", "HTTP/1.1 200 OK\r\nX: a\r\n b\r\nContent-Length: 0\r\n\r\n", false, 0, "", false, "", kNone, ""},
    {"a length with a sign", "HTTP/1.1 200 OK\r\nContent-Length: +5\r\n\r\nhello", false, 0, "", false, "", kNone, ""},
    {"an empty length", "HTTP/1.1 200 OK\r\nContent-Length:\r\n\r\n", false, 0, "", false, "", kNone, ""},
    {"a length past 2^63", "HTTP/1.1 200 OK\r\nContent-Length: 99999999999999999999\r\n\r\n", false, 0, "", false, "", kNone, ""},
    {"two lengths", "HTTP/1.1 200 OK\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\nxy", false, 0, "", false, "", kNone, ""},
    {"gzip coding", "HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip, chunked\r\n\r\n0\r\n\r\n", false, 0, "", false, "", kNone, ""},
    {"chunked twice", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n", false, 0, "", false, "", kNone, ""},
    {"a chunk size that is not hex", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n", false, 0, "", false, "", kNone, ""},
    {"a chunk size that overflows", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nFFFFFFFFFFFFFFFFF\r\n", false, 0, "", false, "", kNone, ""},
    {"no line end after chunk data", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n1\r\naXX\r\n0\r\n\r\n", false, 0, "", false, "", kNone, ""},
    {"a chunk line too long", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n1" + std::string(5000, ' ') + "\r\n", false, 0, "", false, "", kNone, ""},
    {"a head too large", "HTTP/1.1 200 OK\r\nX: " + std::string(70000, 'a') + "\r\n\r\n", false, 0, "", false, "", kNone, ""},
    {"too many header lines", [] {
       // Makes 101 header lines in only 638 bytes, so this row is refused for the number of lines
       // and not for the size of the head, which the row before it covers.
       std::string wire = "HTTP/1.1 200 OK\r\n";
       for (int i = 0; i < 100; ++i) wire += "X: y\r\n";
       return wire + "Content-Length: 0\r\n\r\n";
     }(), false, 0, "", false, "", kNone, ""},
};
// clang-format on

// Tests that every answer reads the same whole, a byte at a time and in odd
// pieces: status, body, validator, range start, reuse, and what follows it.
TEST(HttpResponseReaderTest, ReadsEachAnswerInAnyPieces) {
  for (const Case& c : kCases) {
    // Single bytes split each token and line end, 7 cuts at shifting places, and 1 << 20 is longer
    // than the longest wire (about 70,000 bytes), so that answer is offered whole.
    for (size_t piece : {size_t{1}, size_t{7}, size_t{1} << 20}) {
      SCOPED_TRACE(std::string(c.name) + ", pieces of " + std::to_string(piece));
      const Outcome out = Read(c.wire, piece);
      // An ASSERT, because comparing the fields of an outcome that should not exist would only add
      // noise; a mismatch ends the test and the later rows do not run.
      ASSERT_EQ(c.ok, out.ok);
      if (!c.ok) continue;
      EXPECT_EQ(c.status, out.status);
      EXPECT_EQ(c.body, out.body);
      EXPECT_EQ(c.reusable, out.reusable);
      EXPECT_EQ(c.validator, out.validator);
      EXPECT_EQ(c.range_start, out.range_start);
      EXPECT_EQ(c.rest, out.rest);
    }
  }
}

// Tests that the length is reported, and none for chunks.
TEST(HttpResponseReaderTest, ReportsTheLength) {
  // Both wires are shorter than 64 bytes, so each goes in as a single piece.
  EXPECT_EQ(5u, Read("HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello", 64).length);
  EXPECT_EQ(kNone,
            Read("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n", 64).length);
}

// Tests that a receiver is told how many bytes ahead are plain body bytes, and
// that handing them over directly gives the body.
TEST(HttpResponseReaderTest, NamesThePlainBytesAhead) {
  HttpResponseReader reader;
  const std::string head = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
  size_t taken = 0;
  ASSERT_EQ(HttpResponseReader::Result::kHeadDone,
            reader.ReadHead(reinterpret_cast<const uint8_t*>(head.data()), head.size(), &taken));
  // The size line comes first in a chunked body, so no byte can bypass the parser yet.
  EXPECT_EQ(0u, reader.PlainBytesAhead());
  const std::string size_line = "6\r\n";
  size_t data_at = 0;
  size_t data_size = 0;
  reader.ReadBody(reinterpret_cast<const uint8_t*>(size_line.data()), size_line.size(), &taken,
                  &data_at, &data_size);
  EXPECT_EQ(0u, data_size);
  // The size line "6\r\n" has been read, so exactly the six data bytes may now be received
  // straight into the body.
  EXPECT_EQ(6u, reader.PlainBytesAhead());
  const std::string data = "abcdef";
  reader.ReadBody(reinterpret_cast<const uint8_t*>(data.data()), data.size(), &taken, &data_at,
                  &data_size);
  EXPECT_EQ(6u, data_size);
  // The line end after the chunk data is still due, and it must go through the parser, so the
  // count is back to 0 before the chunk is fully closed.
  EXPECT_EQ(0u, reader.PlainBytesAhead());
  // Closes the chunk, then gives the last chunk of size 0 and the empty line that ends the
  // trailers.
  const std::string end = "\r\n0\r\n\r\n";
  EXPECT_EQ(HttpResponseReader::Result::kDone,
            reader.ReadBody(reinterpret_cast<const uint8_t*>(end.data()), end.size(), &taken,
                            &data_at, &data_size));
  EXPECT_TRUE(reader.ReusableAfterBody());

  HttpResponseReader until_close;
  const std::string open = "HTTP/1.1 200 OK\r\n\r\n";
  until_close.ReadHead(reinterpret_cast<const uint8_t*>(open.data()), open.size(), &taken);
  // With no length and no chunks the rest of the connection is body, so the count has no bound.
  EXPECT_EQ(UINT64_MAX, until_close.PlainBytesAhead());
}

}  // namespace
