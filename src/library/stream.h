// Byte streams and raw files.
//
// Two layers, each with its own numbering of mode flags and seek origins:
//   - Stream (abstract) and FileStream: modes kStreamRead/Write/Append (1, 2, 4), origins
//     0 start, 1 current, 2 end.
//   - The raw file functions on a FileRecord: modes kFileRead/Write/Append/Update (1, 2, 8,
//     0x20), origins 1 start, 2 current, 3 end.
//
// Positions are 64-bit (int64_t) on both layers; counts of one call are 32-bit.
// Wide text on streams is UTF-16LE, two bytes per unit, on both builds.
// Nothing throws; every failure is a return value as listed. A stream or record is used by
// one thread at a time.
#ifndef LIBRARY_STREAM_H_
#define LIBRARY_STREAM_H_

#include <cstdint>
#include <memory>

#include "library/os_file.h"
#include "library/string.h"

namespace Library {

enum StreamMode : uint32_t {
  kStreamRead = 1,    // read access; opens an existing file; others may read
  kStreamWrite = 2,   // write access; creates or truncates; no sharing
  kStreamAppend = 4,  // write access; opens or creates; no sharing; every Write goes to the end
};
enum StreamOrigin : int { kStreamBegin = 0, kStreamCurrent = 1, kStreamEnd = 2 };

class Stream {
 public:
  virtual ~Stream() = default;

  // Up to count bytes: the count read, -1 at the end of data, 0 on a read failure or a count
  // of 0; -1 for a null buffer, a negative count or a closed stream.
  virtual int32_t Read(void* buffer, int32_t count) = 0;
  // The count written; -1 on a failure or bad arguments (null buffer, negative count,
  // closed stream); 0 for a count of 0.
  virtual int32_t Write(const void* buffer, int32_t count) = 0;
  // New position, or -1 (bad origin, closed stream, failure).
  virtual int64_t Seek(int64_t offset, int origin) = 0;
  // Current position; -1 when closed.
  virtual int64_t Tell() = 0;

  // One line into a buffer of `units` (wide) or `bytes` (narrow) characters. The line keeps
  // its end as a single LF (a CR, or CR LF, becomes LF); a line longer than n - 1 characters
  // is cut and its rest comes next time. Returns the buffer, or null at the end of data or
  // on bad arguments (null buffer, negative n, closed stream) or a failed read. The stream is
  // left just after the characters consumed (none for n = 1, which only ever gives empty
  // text). Wide text is read as UTF-16LE; an odd last byte is no character.
  virtual wchar_t* ReadLineWide(wchar_t* buffer, int32_t units);
  virtual char* ReadLine(char* buffer, int32_t bytes);
  // The next byte, or 0xFF when none was read.
  virtual uint8_t ReadByte();
  // Writes the text with every lone LF or lone CR made CR LF, in one Write. True when all of
  // it was written and it was not empty.
  virtual bool WriteTextWide(const wchar_t* text);
  virtual bool WriteText(const char* text);
  // Writes the unit's two bytes (low first); returns the unit, or 0xFFFF when short.
  virtual wchar_t WriteWideChar(wchar_t unit);
  // Returns the byte, or 0xFF when it was not written.
  virtual uint8_t WriteByte(uint8_t byte);
  // The next unit (two bytes, low first), or 0xFFFF when none was read.
  virtual wchar_t ReadWideChar();
};

class FileStream : public Stream {
 public:
  FileStream() = default;
  ~FileStream() override;  // closes an open file
  FileStream(const FileStream&) = delete;
  FileStream& operator=(const FileStream&) = delete;

  int32_t Read(void* buffer, int32_t count) override;
  int32_t Write(const void* buffer, int32_t count) override;
  int64_t Seek(int64_t offset, int origin) override;
  int64_t Tell() override;

  // Closes any open file first (false, without opening, when that close fails), then opens
  // path with the StreamMode flags, applied in the order read, write, append, each later one
  // overriding the creation rule and sharing of the earlier. True when a handle was obtained.
  virtual bool Open(const wchar_t* path, uint32_t mode);
  // True when nothing was open or the close succeeded; the stream is closed afterwards.
  virtual bool Close();

  bool IsOpen() const { return handle_ != Os::kInvalidHandle; }
  uint32_t Mode() const { return mode_; }

 private:
  Os::FileHandle handle_ = Os::kInvalidHandle;
  uint32_t mode_ = 0;
};

// Raw file layer.
enum FileMode : uint32_t {
  kFileRead = 1,      // read; open existing; others may read
  kFileWrite = 2,     // write; create or truncate; no sharing
  kFileAppend = 8,    // write; open or create; no sharing; every FileWrite goes to the end
  kFileUpdate = 0x20  // read and write; open existing; no sharing
  // No flag of these: read and write; create or truncate; no sharing.
  // Tested in the order append, write, read, update: the first match decides.
};
enum FileOrigin : int { kFileBegin = 1, kFileCurrent = 2, kFileEnd = 3 };

// An open file and the mode it was opened with. Allocated by FileOpen, released by
// FileClose; the caller owns it in between (ScopedFileRecord does that for a scope).
struct FileRecord {
  Os::FileHandle handle;
  uint32_t mode;
};

// A new record, or null (nothing allocated) when the file can't be opened.
FileRecord* FileOpen(const wchar_t* path, uint32_t mode);
// Closes the handle and frees the record; null is accepted. True when the close succeeded.
bool FileClose(FileRecord* file);
// The count read; -1 when nothing was read (end of file); 0 on failure, for a count of 0,
// a null record or buffer, or a negative count.
int32_t FileRead(FileRecord* file, void* buffer, int32_t count);
// In append mode moves to the end first. The count written; 0 on failure or bad arguments.
int32_t FileWrite(FileRecord* file, const void* buffer, int32_t count);
// origin kFileBegin/kFileCurrent/kFileEnd; any other origin returns -1 without moving.
// The new position, -1 on failure.
int64_t FileSeek(FileRecord* file, int64_t offset, int origin);
// Current position; -1 on failure or a null record.
int64_t FileTell(FileRecord* file);
// One directory, default security.
bool CreateDir(const wchar_t* path);
// One file.
bool FileDelete(const wchar_t* path);

struct FileRecordCloser {
  void operator()(FileRecord* file) const { FileClose(file); }
};
using ScopedFileRecord = std::unique_ptr<FileRecord, FileRecordCloser>;

}  // namespace Library

#endif  // LIBRARY_STREAM_H_
