// The reader of one HTTP/1.1 answer to a GET, for the CDN road's plain-HTTP
// transport. Portable: it is handed the bytes a connection received and says
// what they are; it makes no OS call, so it builds natively and is fuzzed.
//
// An answer on the wire (RFC 9112):
//   status line   "HTTP/1.<d> <3 digits> <reason>" CRLF
//   header lines  "<name>:" OWS <value> OWS CRLF, then an empty line (CRLF)
//   body          framed by, in this order of precedence:
//                 - no body at all: a 1xx, 204 or 304 status (a 1xx is an
//                   interim answer: it is skipped and the real one read after it)
//                 - "Transfer-Encoding: chunked": chunks of
//                   <hex size>[;extensions] CRLF <size bytes> CRLF, ended by a
//                   chunk of size 0, optional trailer lines and an empty line
//                 - "Content-Length: <decimal>": exactly that many bytes
//                 - else every byte until the server closes the connection
// Limits: the status line and headers of one answer (interim ones included)
// take at most kMaxHeadBytes, at most kMaxHeaderLines lines; a chunk-size or
// trailer line at most kMaxChunkLineBytes. A bare LF ends a line too.
//
// Refused (kBad): a status line that is not HTTP/1.x, a header line without a
// colon or with a blank before it, a Content-Length that is not all digits,
// larger than 2^63, or given twice with different values, a transfer coding
// other than a final "chunked", a chunk size that is not hex or overflows, a
// missing CRLF after chunk data, going past a limit.
//
// The connection may carry the next request afterwards (ReusableAfterBody)
// only for an HTTP/1.1 answer without "Connection: close" whose body was framed
// by its length or by chunks.
//
// States (one per call of ReadHead / ReadBody):
//   kHead   -> kHead (interim 1xx) | kLength | kChunkSize | kUntilClose | kDone
//   kLength -> kDone                           (Content-Length bytes given)
//   kChunkSize -> kChunkData -> kChunkEnd -> kChunkSize ... -> kTrailer -> kDone
//   kUntilClose -> kDone                       (EndOfInput: the server closed)
//   any -> kBad
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace CdnHttp {

class HttpResponseReader {
 public:
  static constexpr size_t kMaxHeadBytes = 64 * 1024;
  static constexpr size_t kMaxHeaderLines = 100;
  static constexpr size_t kMaxChunkLineBytes = 4 * 1024;

  enum class Result {
    kNeedMore,  // every byte given was taken; more are needed
    kHeadDone,  // ReadHead: the answer's status and headers are known
    kBody,      // ReadBody: bytes were taken (maybe none of them body bytes)
    kDone,      // the body ended; bytes after *taken belong to the next answer
    kBad,       // not an answer this reader accepts
  };

  // Reads the head of the answer from in[0, size): *taken bytes were used.
  // kNeedMore (all taken), kHeadDone (the rest, after *taken, is body), kDone
  // (an answer without body), or kBad.
  Result ReadHead(const uint8_t* in, size_t size, size_t* taken);

  // Reads body bytes from in[0, size), after kHeadDone. *taken bytes were used;
  // of them, the body's own bytes are in[*data_at, *data_at + *data_size)
  // (chunk framing is not). kBody, kDone or kBad.
  Result ReadBody(const uint8_t* in, size_t size, size_t* taken, size_t* data_at,
                  size_t* data_size);

  // How many of the next bytes on the wire are body bytes with no framing among
  // them (a receiver may put them straight into its caller's buffer and give
  // them to ReadBody): the length left, what is left of a chunk, SIZE_MAX until
  // the connection closes; 0 while framing is expected or after the end.
  uint64_t PlainBytesAhead() const;

  // The connection ended: kDone when the body runs until the close, else kBad
  // (the answer was cut short).
  Result EndOfInput();

  int status() const { return status_; }
  // Content-Length, or UINT64_MAX when not given (or chunked).
  uint64_t length() const { return length_; }
  // The first byte of a 206's "Content-Range: bytes <first>-<last>/<size>";
  // UINT64_MAX when missing or unreadable.
  uint64_t range_start() const { return range_start_; }
  // The strong ETag, else the Last-Modified date; empty when neither. A weak
  // ETag ("W/...") is no validator for If-Range.
  std::string validator() const;
  bool done() const { return state_ == State::kDone; }
  bool ReusableAfterBody() const { return state_ == State::kDone && keep_alive_; }

 private:
  enum class State {
    kHead,        // status line and headers
    kLength,      // Content-Length bytes
    kChunkSize,   // a chunk's size line
    kChunkData,   // a chunk's bytes
    kChunkEnd,    // the CRLF after a chunk's bytes
    kTrailer,     // trailer lines after the last chunk, to the empty line
    kUntilClose,  // every byte until the server closes
    kDone,        // the answer ended
    kBad,         // refused
  };

  Result Fail();
  // Takes one line into line_ from in; true once it is complete.
  bool TakeLine(const uint8_t* in, size_t size, size_t* taken, size_t limit, bool* too_long);
  bool HeadLine();   // one line of the head; false: refused
  bool HeadEnded();  // the empty line: chooses the body's framing
  bool ChunkSizeLine();
  void StartAnswer();  // forgets an interim answer's status and headers

  State state_ = State::kHead;
  std::string line_;
  size_t head_bytes_ = 0;
  size_t head_lines_ = 0;
  bool status_seen_ = false;
  bool http11_ = false;
  int status_ = 0;
  bool keep_alive_ = true;
  bool chunked_ = false;
  uint64_t length_ = UINT64_MAX;
  uint64_t range_start_ = UINT64_MAX;
  uint64_t left_ = 0;  // of the length or the chunk
  std::string etag_;
  std::string last_modified_;
  std::string content_range_;
};

}  // namespace CdnHttp
