/*
 * Supplies the text reading and writing shared by all streams, a stream over an operating system
 * file, and a separate set of plain functions on a FileRecord. The shared helpers rest on the
 * virtual Read, Write, Seek and Tell. Line reading needs the last two as well, because it reads
 * ahead and then moves back to the end of the line. FileStream carries its handle and mode from
 * Open to Close and applies append mode at each write. The raw functions keep the same two values
 * in a heap record, but with other flag numbers and failure results.
 */
#include "library/stream.h"

#include <cstring>
#include <cwchar>
#include <memory>
#include <new>

namespace Library {
namespace {

// Reads `count` characters into buffer: bytes as they are for narrow text, pairs of bytes
// (low first) for wide text. Returns the characters read, -1 at the end of data, 0 on a
// failure (an odd last byte of wide text counts as nothing read).
int32_t ReadCharacters(Stream& stream, char* buffer, int32_t count) {
  return stream.Read(buffer, count);
}

int32_t ReadCharacters(Stream& stream, wchar_t* buffer, int32_t count) {
  // Capped so that 2 * count still fits an int32_t: 2 * 0x3FFFFFFF is 0x7FFFFFFE. A larger request
  // just gets a short read, which ReadLineOf handles like one near the end of the data.
  if (count > 0x3FFFFFFF) count = 0x3FFFFFFF;
  std::unique_ptr<uint8_t[]> bytes(new (std::nothrow) uint8_t[2 * static_cast<size_t>(count)]);
  if (!bytes) return 0;
  int32_t got = stream.Read(bytes.get(), 2 * count);
  if (got <= 0) return got;
  int32_t units = got / 2;
  for (int32_t i = 0; i < units; ++i) {
    // Built from single bytes, so the result depends neither on the machine's byte order nor on
    // the size of wchar_t.
    buffer[i] = static_cast<wchar_t>(bytes[2 * i] | bytes[2 * i + 1] << 8);
  }
  return units;
}

// Line reading shared by the narrow and wide forms (see Stream::ReadLine).
template <typename C>
C* ReadLineOf(Stream& stream, C* buffer, int32_t n) {
  if (!buffer || n < 0) return nullptr;
  // Kept because the read below usually runs past the end of the line; the final Seek is counted
  // from here.
  int64_t start = stream.Tell();
  if (start == -1) return nullptr;
  // Written even for n = 0, so the buffer needs room for one character in every case.
  buffer[0] = 0;
  if (n == 0) return buffer;
  // Asks for n characters although at most n - 1 are returned: the extra one shows whether a CR at
  // index n - 2 is followed by an LF.
  int32_t got = ReadCharacters(stream, buffer, n);
  // A failed read (0) ends the reading as the end of data does, so that a caller's
  // read-until-null loop can't spin on an empty line forever.
  if (got <= 0) return nullptr;
  if (got < n) buffer[got] = 0;
  int32_t consumed = got;
  for (int32_t i = 0; i < got || i == n - 1; ++i) {
    // Must come before the line end tests: they write buffer[i + 1], which would lie outside the
    // buffer at i == n - 1. When got is n - 1, the loop's second condition brings i here once
    // more, and all got characters count as consumed.
    if (i == n - 1) {
      buffer[i] = 0;
      consumed = i;
      break;
    }
    if (buffer[i] == C('\n')) {
      buffer[i + 1] = 0;
      consumed = i + 1;
      break;
    }
    if (buffer[i] == C('\r')) {
      buffer[i] = C('\n');
      consumed = i + 1;
      // For "ab", CR, LF, "cd" with n = 10, the CR at index 2 becomes LF, consumed goes from 3 to
      // 4, and the caller gets "ab" and one LF.
      if (i + 1 < got && buffer[i + 1] == C('\n')) ++consumed;
      buffer[i + 1] = 0;
      break;
    }
  }
  // Not sizeof(C): wide text takes two bytes per unit in the stream even where wchar_t is larger.
  // Four consumed characters move the position 4 bytes on for narrow text and 8 for wide.
  int64_t unit_bytes = sizeof(C) == 1 ? 1 : 2;
  stream.Seek(start + consumed * unit_bytes, kStreamBegin);
  return buffer;
}

// Copies text with every lone LF or lone CR made CR LF; returns the characters produced.
template <typename C>
size_t ExpandLineEnds(const C* text, size_t length, C* out) {
  // The output needs room for 2 * length characters, the case where each one is a lone line end.
  // No terminator is written. A CR LF pair fails both tests below and is copied as it stands.
  size_t n = 0;
  for (size_t i = 0; i < length; ++i) {
    C c = text[i];
    if (c == C('\n') && (i == 0 || text[i - 1] != C('\r'))) {
      out[n++] = C('\r');
      out[n++] = C('\n');
    } else if (c == C('\r') && (i + 1 >= length || text[i + 1] != C('\n'))) {
      out[n++] = C('\r');
      out[n++] = C('\n');
    } else {
      out[n++] = c;
    }
  }
  return n;
}

}  // namespace

wchar_t* Stream::ReadLineWide(wchar_t* buffer, int32_t units) {
  return ReadLineOf(*this, buffer, units);
}

char* Stream::ReadLine(char* buffer, int32_t bytes) { return ReadLineOf(*this, buffer, bytes); }

uint8_t Stream::ReadByte() {
  uint8_t byte = 0xFF;
  return Read(&byte, 1) == 1 ? byte : 0xFF;
}

bool Stream::WriteTextWide(const wchar_t* text) {
  if (!text) return false;
  size_t length = std::wcslen(text);
  // The limit keeps the byte count within int32_t: doubled units of two bytes each make 4 *
  // 0x1FFFFFFF = 0x7FFFFFFC at most.
  if (length == 0 || length > 0x1FFFFFFF) return false;
  std::unique_ptr<wchar_t[]> expanded(new (std::nothrow) wchar_t[2 * length]);
  std::unique_ptr<uint8_t[]> bytes(new (std::nothrow) uint8_t[4 * length]);
  if (!expanded || !bytes) return false;
  size_t n = ExpandLineEnds(text, length, expanded.get());
  for (size_t i = 0; i < n; ++i) {
    bytes[2 * i] = static_cast<uint8_t>(expanded[i]);
    bytes[2 * i + 1] = static_cast<uint8_t>(static_cast<uint32_t>(expanded[i]) >> 8);
  }
  int32_t count = static_cast<int32_t>(2 * n);
  return Write(bytes.get(), count) == count;
}

bool Stream::WriteText(const char* text) {
  if (!text) return false;
  size_t length = std::strlen(text);
  // Narrow text can only double, so the limit is twice that of the wide form: 2 * 0x3FFFFFFF still
  // fits an int32_t.
  if (length == 0 || length > 0x3FFFFFFF) return false;
  std::unique_ptr<char[]> expanded(new (std::nothrow) char[2 * length]);
  if (!expanded) return false;
  int32_t count = static_cast<int32_t>(ExpandLineEnds(text, length, expanded.get()));
  return Write(expanded.get(), count) == count;
}

wchar_t Stream::WriteWideChar(wchar_t unit) {
  uint8_t bytes[2] = {static_cast<uint8_t>(unit),
                      static_cast<uint8_t>(static_cast<uint32_t>(unit) >> 8)};
  return Write(bytes, 2) == 2 ? unit : static_cast<wchar_t>(0xFFFF);
}

uint8_t Stream::WriteByte(uint8_t byte) { return Write(&byte, 1) == 1 ? byte : 0xFF; }

wchar_t Stream::ReadWideChar() {
  uint8_t bytes[2];
  // A single byte left at the end is consumed and still gives 0xFFFF.
  if (Read(bytes, 2) != 2) return static_cast<wchar_t>(0xFFFF);
  return static_cast<wchar_t>(bytes[0] | bytes[1] << 8);
}

// --- FileStream ---

FileStream::~FileStream() { Close(); }

bool FileStream::Open(const wchar_t* path, uint32_t mode) {
  // When the old file can't be closed, its handle and mode stay in place and the stream remains
  // open on it.
  if (!Close()) return false;
  uint32_t access = 0;
  Os::Creation creation = Os::Creation::kOpenExisting;
  Os::Sharing sharing = Os::Sharing::kNone;
  if (mode & kStreamRead) {
    access |= Os::kAccessRead;
    creation = Os::Creation::kOpenExisting;
    sharing = Os::Sharing::kRead;
  }
  // Access bits add up while creation and sharing are replaced. Read and write together (mode 3)
  // therefore give both accesses but empty an existing file; read and append (mode 5) keep its
  // content.
  if (mode & kStreamWrite) {
    access |= Os::kAccessWrite;
    creation = Os::Creation::kCreateAlways;
    sharing = Os::Sharing::kNone;
  }
  if (mode & kStreamAppend) {
    access |= Os::kAccessWrite;
    creation = Os::Creation::kOpenAlways;
    sharing = Os::Sharing::kNone;
  }
  // No known flag: no access to ask for, so nothing is opened.
  if (access == 0 || !path) return false;
  handle_ = Os::OpenFile(path, access, creation, sharing);
  if (handle_ == Os::kInvalidHandle) return false;
  mode_ = mode;
  return true;
}

bool FileStream::Close() {
  if (handle_ == Os::kInvalidHandle) return true;
  // The handle is forgotten only after a successful close, so a failed one can be tried again.
  if (!Os::CloseFile(handle_)) return false;
  handle_ = Os::kInvalidHandle;
  mode_ = 0;
  return true;
}

int32_t FileStream::Read(void* buffer, int32_t count) {
  if (!buffer || count < 0 || !IsOpen()) return -1;
  if (count == 0) return 0;
  uint32_t done = 0;
  if (!Os::ReadFile(handle_, buffer, static_cast<uint32_t>(count), &done)) return 0;
  // A successful read of zero bytes is the end of the file and becomes -1, which leaves 0 for a
  // failed read.
  return done == 0 ? -1 : static_cast<int32_t>(done);
}

int32_t FileStream::Write(const void* buffer, int32_t count) {
  if (!buffer || count < 0 || !IsOpen()) return -1;
  if (count == 0) return 0;
  // Repeated before each write, so an earlier Seek or Read has no influence on where appended data
  // lands.
  if ((mode_ & kStreamAppend) && !Os::SeekFile(handle_, 0, Os::SeekFrom::kEnd, nullptr)) return -1;
  uint32_t done = 0;
  if (!Os::WriteFile(handle_, buffer, static_cast<uint32_t>(count), &done)) return -1;
  return static_cast<int32_t>(done);
}

int64_t FileStream::Seek(int64_t offset, int origin) {
  if (!IsOpen()) return -1;
  Os::SeekFrom from;
  switch (origin) {
    case kStreamBegin:
      from = Os::SeekFrom::kBegin;
      break;
    case kStreamCurrent:
      from = Os::SeekFrom::kCurrent;
      break;
    case kStreamEnd:
      from = Os::SeekFrom::kEnd;
      break;
    default:
      return -1;
  }
  int64_t position = -1;
  if (!Os::SeekFile(handle_, offset, from, &position)) return -1;
  return position;
}

int64_t FileStream::Tell() { return Seek(0, kStreamCurrent); }

// --- Raw file functions ---

FileRecord* FileOpen(const wchar_t* path, uint32_t mode) {
  if (!path) return nullptr;
  uint32_t access;
  Os::Creation creation;
  Os::Sharing sharing = Os::Sharing::kNone;
  // Unlike FileStream::Open, the flags don't combine: read with append gives write access only.
  if (mode & kFileAppend) {
    access = Os::kAccessWrite;
    creation = Os::Creation::kOpenAlways;
  } else if (mode & kFileWrite) {
    access = Os::kAccessWrite;
    creation = Os::Creation::kCreateAlways;
  } else if (mode & kFileRead) {
    access = Os::kAccessRead;
    creation = Os::Creation::kOpenExisting;
    sharing = Os::Sharing::kRead;
  } else if (mode & kFileUpdate) {
    access = Os::kAccessRead | Os::kAccessWrite;
    creation = Os::Creation::kOpenExisting;
  } else {
    // Reached by any mode without a known flag, and it empties an existing file. The kStreamAppend
    // value 4 would end up here, so the two sets of flags must not be mixed.
    access = Os::kAccessRead | Os::kAccessWrite;
    creation = Os::Creation::kCreateAlways;
  }
  Os::FileHandle handle = Os::OpenFile(path, access, creation, sharing);
  if (handle == Os::kInvalidHandle) return nullptr;
  FileRecord* record = new (std::nothrow) FileRecord{handle, mode};
  // Without a record nobody could close the handle later.
  if (!record) Os::CloseFile(handle);
  return record;
}

bool FileClose(FileRecord* file) {
  if (!file) return true;
  bool closed = Os::CloseFile(file->handle);
  // The record is freed even when the close fails, so the pointer must not be used again whatever
  // the result.
  delete file;
  return closed;
}

int32_t FileRead(FileRecord* file, void* buffer, int32_t count) {
  if (!file || !buffer || count <= 0) return 0;
  uint32_t done = 0;
  if (!Os::ReadFile(file->handle, buffer, static_cast<uint32_t>(count), &done)) return 0;
  return done == 0 ? -1 : static_cast<int32_t>(done);
}

int32_t FileWrite(FileRecord* file, const void* buffer, int32_t count) {
  if (!file || !buffer || count <= 0) return 0;
  if ((file->mode & kFileAppend) && !Os::SeekFile(file->handle, 0, Os::SeekFrom::kEnd, nullptr)) {
    return 0;
  }
  uint32_t done = 0;
  // Failure is 0 here, where FileStream::Write gives -1.
  if (!Os::WriteFile(file->handle, buffer, static_cast<uint32_t>(count), &done)) return 0;
  return static_cast<int32_t>(done);
}

int64_t FileSeek(FileRecord* file, int64_t offset, int origin) {
  if (!file) return -1;
  Os::SeekFrom from;
  // These origins start at 1. A StreamOrigin passed by mistake is either refused (0) or taken for
  // another origin: kStreamCurrent is 1, which means the start here.
  switch (origin) {
    case kFileBegin:
      from = Os::SeekFrom::kBegin;
      break;
    case kFileCurrent:
      from = Os::SeekFrom::kCurrent;
      break;
    case kFileEnd:
      from = Os::SeekFrom::kEnd;
      break;
    default:
      return -1;
  }
  int64_t position = -1;
  if (!Os::SeekFile(file->handle, offset, from, &position)) return -1;
  return position;
}

int64_t FileTell(FileRecord* file) { return FileSeek(file, 0, kFileCurrent); }

bool CreateDir(const wchar_t* path) { return Os::MakeDirectory(path); }

bool FileDelete(const wchar_t* path) { return Os::RemoveFile(path); }

}  // namespace Library
