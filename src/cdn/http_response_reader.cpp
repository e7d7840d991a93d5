/*
 * Decodes one HTTP answer piece by piece, keeping its place between calls in state_, line_ and
 * left_. ReadHead collects lines through TakeLine and gives the non-empty ones to HeadLine; at the
 * empty line HeadEnded picks the state that tells ReadBody how the body is delimited. ReadBody
 * then reports where the body bytes lie in the caller's own buffer without copying them. Nothing
 * leads back to kHead once the final answer's head is read, so the next answer needs a fresh
 * reader.
 */
#include "cdn/http_response_reader.h"

#include <algorithm>
#include <cstring>

namespace CdnHttp {

namespace {

constexpr uint64_t kMaxLength = uint64_t{1} << 63;
// A chunk larger than this is no CDN file; it also keeps the hex sum from
// overflowing.
constexpr uint64_t kMaxChunk = uint64_t{1} << 60;

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Ignores ASCII case, but lowers only text: name must be passed in lower case or capitals in it
// match nothing.
bool SameName(const std::string& text, const char* name) {
  const size_t size = std::strlen(name);
  if (text.size() != size) return false;
  for (size_t i = 0; i < size; ++i) {
    if (Lower(text[i]) != name[i]) return false;
  }
  return true;
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

std::string Trimmed(const std::string& text, size_t from) {
  size_t begin = from;
  size_t end = text.size();
  while (begin < end && IsBlank(text[begin])) ++begin;
  while (end > begin && IsBlank(text[end - 1])) --end;
  return text.substr(begin, end - begin);
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// All of text as a decimal number no larger than kMaxLength.
bool ParseLength(const std::string& text, uint64_t* value) {
  if (text.empty()) return false;
  uint64_t result = 0;
  for (char c : text) {
    if (!IsDigit(c)) return false;
    result = result * 10 + static_cast<uint64_t>(c - '0');
    if (result > kMaxLength) return false;
  }
  *value = result;
  return true;
}

int HexValue(char c) {
  if (IsDigit(c)) return c - '0';
  const char lower = Lower(c);
  if (lower >= 'a' && lower <= 'f') return lower - 'a' + 10;
  return -1;
}

// Drops the line end (LF or CR LF) of a complete line.
void DropLineEnd(std::string* line) {
  // The line must still hold its LF, which TakeLine includes, so pop_back never meets an empty
  // string.
  line->pop_back();
  if (!line->empty() && line->back() == '\r') line->pop_back();
}

}  // namespace

// The bad state sticks: later calls of ReadHead, ReadBody and EndOfInput end here again.
HttpResponseReader::Result HttpResponseReader::Fail() {
  state_ = State::kBad;
  return Result::kBad;
}

// Appends to line_ up to and including the first LF, or all the input when there is none, so a
// line split over several calls is joined there. The callers clear line_ after a complete line.
// When *too_long is set nothing was appended and *taken must not be used.
bool HttpResponseReader::TakeLine(const uint8_t* in, size_t size, size_t* taken, size_t limit,
                                  bool* too_long) {
  const void* end = std::memchr(in, '\n', size);
  const size_t count =
      end == nullptr ? size : static_cast<size_t>(static_cast<const uint8_t*>(end) - in) + 1;
  *taken = count;
  *too_long = line_.size() + count > limit;
  if (*too_long) return false;
  line_.append(reinterpret_cast<const char*>(in), count);
  return end != nullptr;
}

HttpResponseReader::Result HttpResponseReader::ReadHead(const uint8_t* in, size_t size,
                                                        size_t* taken) {
  *taken = 0;
  if (state_ != State::kHead) return Fail();
  while (*taken < size) {
    size_t used = 0;
    bool too_long = false;
    const bool complete =
        TakeLine(in + *taken, size - *taken, &used, kMaxHeadBytes - head_bytes_, &too_long);
    if (too_long) return Fail();
    *taken += used;
    head_bytes_ += used;
    if (!complete) return Result::kNeedMore;
    DropLineEnd(&line_);
    // Counts the status line and the empty line too, and runs on after an interim answer: a status
    // line, 98 headers and the empty line make exactly 100.
    if (++head_lines_ > kMaxHeaderLines) return Fail();
    if (line_.empty()) {
      if (!status_seen_) return Fail();
      if (!HeadEnded()) return Fail();
      if (state_ == State::kHead) continue;  // an interim answer went by
      return state_ == State::kDone ? Result::kDone : Result::kHeadDone;
    }
    if (!HeadLine()) return Fail();
    line_.clear();
  }
  return Result::kNeedMore;
}

bool HttpResponseReader::HeadLine() {
  const std::string& line = line_;
  if (!status_seen_) {
    // "HTTP/1.<d> <ddd>" then nothing or a blank and the reason
    if (line.size() < 12 || line.compare(0, 7, "HTTP/1.") != 0 || !IsDigit(line[7]) ||
        line[8] != ' ' || !IsDigit(line[9]) || !IsDigit(line[10]) || !IsDigit(line[11]) ||
        (line.size() > 12 && line[12] != ' ')) {
      return false;
    }
    // In "HTTP/1.1 206 Partial Content" index 7 is the minor version and 9 to 11 give 2 * 100 + 0
    // * 10 + 6 = 206.
    http11_ = line[7] != '0';
    status_ = (line[9] - '0') * 100 + (line[10] - '0') * 10 + (line[11] - '0');
    if (status_ < 100) return false;
    status_seen_ = true;
    return true;
  }
  const size_t colon = line.find(':');
  // With the blank test below this also refuses folded headers: a continuation line starts with a
  // blank, so it has no colon or a blank in its name.
  if (colon == std::string::npos || colon == 0) return false;
  for (size_t i = 0; i < colon; ++i) {
    if (IsBlank(line[i]) || static_cast<unsigned char>(line[i]) < 0x21) return false;
  }
  const std::string name = line.substr(0, colon);
  const std::string value = Trimmed(line, colon + 1);
  if (SameName(name, "content-length")) {
    uint64_t length = 0;
    if (!ParseLength(value, &length)) return false;
    if (length_ != UINT64_MAX && length_ != length) return false;
    length_ = length;
  } else if (SameName(name, "transfer-encoding")) {
    // Only chunked is decoded, and only once.
    if (chunked_ || !SameName(value, "chunked")) return false;
    chunked_ = true;
  } else if (SameName(name, "connection")) {
    // The value is a comma-separated list. In "keep-alive, Close" the comma is at 10, so the
    // second token starts at 11, is trimmed and matches; at then becomes 18, past the size of 17,
    // and the loop ends.
    size_t at = 0;
    while (at <= value.size()) {
      size_t comma = value.find(',', at);
      if (comma == std::string::npos) comma = value.size();
      if (SameName(Trimmed(value.substr(at, comma - at), 0), "close")) keep_alive_ = false;
      at = comma + 1;
    }
  } else if (SameName(name, "content-range")) {
    content_range_ = value;
  } else if (SameName(name, "etag")) {
    etag_ = value;
  } else if (SameName(name, "last-modified")) {
    last_modified_ = value;
  }
  return true;
}

// Puts back the initial values, or a header of the interim answer would count for the real one.
// head_bytes_ and head_lines_ are left alone, so interim answers can't go on without end.
void HttpResponseReader::StartAnswer() {
  status_seen_ = false;
  http11_ = false;
  status_ = 0;
  keep_alive_ = true;
  chunked_ = false;
  length_ = UINT64_MAX;
  range_start_ = UINT64_MAX;
  etag_.clear();
  last_modified_.clear();
  content_range_.clear();
}

bool HttpResponseReader::HeadEnded() {
  line_.clear();
  if (status_ < 200) {
    if (status_ == 101) return false;  // no protocol switch was asked for
    StartAnswer();
    return true;
  }
  if (!http11_) keep_alive_ = false;
  if (status_ == 206) {
    // "bytes <first>-<last>/<size>"
    const std::string& range = content_range_;
    if (range.compare(0, 6, "bytes ") == 0 && range.size() > 6 && IsDigit(range[6])) {
      size_t end = 6;
      while (end < range.size() && IsDigit(range[end])) ++end;
      uint64_t first = 0;
      if (ParseLength(range.substr(6, end - 6), &first)) range_start_ = first;
    }
  }
  // Tested before the framing headers, since these answers have no body even when they state a
  // length; ReadBody would wait for bytes that never come.
  if (status_ == 204 || status_ == 304) {
    state_ = State::kDone;
    return true;
  }
  if (chunked_) {
    // A length beside chunks is a message made to be misread: chunks win and
    // the connection is not trusted with another request.
    if (length_ != UINT64_MAX) keep_alive_ = false;
    length_ = UINT64_MAX;
    state_ = State::kChunkSize;
    return true;
  }
  if (length_ != UINT64_MAX) {
    left_ = length_;
    state_ = left_ == 0 ? State::kDone : State::kLength;
    return true;
  }
  keep_alive_ = false;
  state_ = State::kUntilClose;
  return true;
}

bool HttpResponseReader::ChunkSizeLine() {
  uint64_t size = 0;
  size_t at = 0;
  for (; at < line_.size() && HexValue(line_[at]) >= 0; ++at) {
    size = size * 16 + static_cast<uint64_t>(HexValue(line_[at]));
    if (size > kMaxChunk) return false;
  }
  if (at == 0) return false;
  // Only an extension or a blank may follow the digits: "1a;x=1" gives 1 * 16 + 10 = 26, while
  // "1g" is refused.
  if (at < line_.size() && line_[at] != ';' && !IsBlank(line_[at])) return false;
  if (size == 0) {
    state_ = State::kTrailer;
  } else {
    left_ = size;
    state_ = State::kChunkData;
  }
  return true;
}

HttpResponseReader::Result HttpResponseReader::ReadBody(const uint8_t* in, size_t size,
                                                        size_t* taken, size_t* data_at,
                                                        size_t* data_size) {
  *taken = 0;
  *data_at = 0;
  *data_size = 0;
  // Framing lines are consumed in the loop, but a call returns at most one run of body bytes, as
  // data_at and data_size can describe only one. With a chunk "Wiki" sent as 4 CRLF, Wiki, CRLF, 0
  // CRLF, CRLF (14 bytes), the first call takes 7 with the data at 3; the second takes the other 7
  // and returns kDone.
  for (;;) {
    switch (state_) {
      case State::kLength:
      case State::kChunkData:
      case State::kUntilClose: {
        const size_t count = state_ == State::kUntilClose
                                 ? size - *taken
                                 : static_cast<size_t>(std::min<uint64_t>(size - *taken, left_));
        *data_at = *taken;
        *data_size = count;
        *taken += count;
        if (state_ != State::kUntilClose) {
          left_ -= count;
          // The end of a chunk is not the end of the body: kBody is returned and the next call
          // reads the CRLF.
          if (left_ == 0) state_ = state_ == State::kLength ? State::kDone : State::kChunkEnd;
        }
        return state_ == State::kDone ? Result::kDone : Result::kBody;
      }
      case State::kChunkSize:
      case State::kChunkEnd:
      case State::kTrailer: {
        if (*taken == size) return Result::kBody;
        size_t used = 0;
        bool too_long = false;
        const bool complete =
            TakeLine(in + *taken, size - *taken, &used, kMaxChunkLineBytes, &too_long);
        if (too_long) return Fail();
        *taken += used;
        if (!complete) return Result::kBody;
        DropLineEnd(&line_);
        if (state_ == State::kChunkEnd) {
          if (!line_.empty()) return Fail();
          state_ = State::kChunkSize;
        } else if (state_ == State::kChunkSize) {
          if (!ChunkSizeLine()) return Fail();
        } else if (line_.empty()) {
          state_ = State::kDone;
        } else if (++head_lines_ > kMaxHeaderLines) {
          // Trailer lines add to the head's line count; their content is dropped.
          return Fail();
        }
        line_.clear();
        break;
      }
      case State::kDone:
        return Result::kDone;
      case State::kHead:
      case State::kBad:
        return Fail();
    }
  }
}

uint64_t HttpResponseReader::PlainBytesAhead() const {
  switch (state_) {
    case State::kLength:
    case State::kChunkData:
      return left_;
    case State::kUntilClose:
      return UINT64_MAX;
    default:
      return 0;
  }
}

// Only a body framed by the close may end this way. With one byte of a length missing, or just the
// last empty line after the chunks, the answer counts as cut short.
HttpResponseReader::Result HttpResponseReader::EndOfInput() {
  if (state_ == State::kUntilClose || state_ == State::kDone) {
    state_ = State::kDone;
    return Result::kDone;
  }
  return Fail();
}

std::string HttpResponseReader::validator() const {
  if (!etag_.empty() && etag_.compare(0, 2, "W/") != 0) return etag_;
  return last_modified_;
}

}  // namespace CdnHttp
