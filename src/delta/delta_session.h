// DeltaSession: the installer's side of the delta download, without sockets.
// RSPackageDownload (rs_package_download.h) carries it over a Net connection;
// native tests drive it with bytes and a fake transport.
//
// The session walks the driver's package list twice, one connection per package:
// the first pass learns every package's file list and size (the driver's total);
// the second fetches the list again, takes every file whose correct version is
// already on disk (staging copy, or installed copy copied into the staging
// folder), downloads the rest against the block checksums of the installed copy,
// resumes a partial staging copy, and checks every package's staged files
// against their MD4 digests.
//
// Paths: staging folder = <install folder>\_patch\<package>\; a file's installed
// copy = <install folder>\<name>, its staging copy = <staging folder><name>, with
// every '/' of the name made '\'. Names from the server are refused unless they
// are safe relative paths (packages/server_names.h).
//
// States, per connection (wire messages in delta_protocol.h):
//
//   kIdle --OnConnect: package request--> kPackageReply
//   kPackageReply --'C' version > 0--> kFileList
//                 --'C' version 0--> fail 74 (kind 1)
//   kFileList --'F' entry--> kFileList (entry stored; more than the count: fail 68)
//             --end of list, first pass--> package end
//             --end of list, second pass--> scan: nothing left --> package end
//                                           else request the first file --> kFileStart
//   kFileStart --'S'--> kFileData (staging copy opened for appending); a file
//                       with nothing left to receive is complete at once (an
//                       empty data message right after it is ignored)
//   kFileData --'B'--> kFileData, until the file has its announced size:
//                      next file requested --> kFileStart, or, after the last
//                      file, package end
//   any state --'E'--> fail by the error table (package_server_errors.h)
//   any state --any other message--> fail 68 (kind 3)
//
// Requests run ahead of the data: while a file's data arrives, the requests of
// the next files (up to kFilesAhead of them and kUploadAhead bytes of requests
// and checksums) are already sent. The server answers requests in the order it
// reads them, one at a time, so the answers arrive in list order and the states
// above are unchanged; a server that reads only one request at a time just finds
// the next in its socket.
//
// Package end: first pass, last package: second pass starts (ContinueDownload).
// Second pass: the package's files are checked (for the last package too); a
// file that is not right has its staging copy deleted and fails 76. Then the
// next package (Transport::NextPackage), or after the last ContinueDownload
// (and a later start runs the second pass again from the first package).
//
// A package ends when every listed file is complete, never on a byte count, so
// empty files anywhere in the list are fetched. A data message that would take a
// file past its announced size, or a block reference without an installed copy,
// fails; a block reference reads only within the installed copy (missing bytes
// are zeros) and writes only up to the file's size. A staging copy longer than
// the file's size is deleted and the attempt fails (72), so the retry fetches it
// again.
//
// After a failure every byte is discarded until the next Restart. All calls on
// one thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "delta/delta_protocol.h"
#include "library/string.h"
#include "net/download_owner.h"
#include "packages/install_layout.h"
#include "packages/package.h"

struct LzDecoder;

class DeltaSession {
 public:
  // Files requested beyond the one whose answer is awaited or arriving.
  static constexpr size_t kFilesAhead = 64;
  // Bytes of requests (with their checksums) sent beyond that file's, at most;
  // one further request is always sent, whatever its size.
  static constexpr uint64_t kUploadAhead = 256 * 1024;

  enum State {
    kIdle = 0,          // before the first connection
    kPackageReply = 1,  // package request sent, waiting for the package reply
    kFileList = 2,      // receiving the file list
    kFileStart = 3,     // a file request sent, waiting for its file start
    kFileData = 4,      // receiving the current file's data
  };

  class Transport {
   public:
    // Hands all bytes to the connection; false when the connection failed.
    virtual bool Send(const uint8_t* data, size_t size) = 0;
    // The attempt failed: kind 2 ends the run (FailDownload), every other kind
    // rotates the server slot and asks for a retry (ReportFailure).
    virtual void Fail(int message_id, int kind) = 0;
    // The current package is done: close and connect again (Restart follows).
    virtual void NextPackage() = 0;

   protected:
    ~Transport() = default;
  };

  // `packages` (count entries) is the driver's queue: names are read, sizes
  // written in the first pass. Nothing is owned but the session's own state and
  // its copy of `layout` (files are staged in its staging folders and compared
  // with the copies below its root).
  DeltaSession(Transport* transport, DownloadOwner* owner, PackageManagement::Package* packages,
               uint32_t count, const PackageManagement::InstallLayout& layout);
  ~DeltaSession();
  DeltaSession(const DeltaSession&) = delete;
  DeltaSession& operator=(const DeltaSession&) = delete;

  // Called before each file's digest or checksum list is computed, with nothing
  // else running: tests slow the session's own work down through it.
  class ScopedWorkHookForTesting {
   public:
    explicit ScopedWorkHookForTesting(void (*hook)());
    ~ScopedWorkHookForTesting();

   private:
    void (*saved_)();
  };

  // A new connection is about to start: received bytes 0, failure cleared.
  void Restart();
  // The connection is up: sends the package request of the current package.
  void OnConnect();
  // Handles every complete message at the front; returns the bytes consumed.
  int OnReceive(const uint8_t* data, int count);
  // Records a failure (discarding bytes until Restart) and tells the transport.
  void Fail(int message_id, int kind);

  State state() const { return state_; }
  bool second_pass() const { return second_pass_; }
  uint32_t package_index() const { return package_index_; }
  bool failed() const { return failed_; }

 private:
  struct FileEntry {
    std::string name;  // ANSI bytes, as the server sent it
    uint8_t digest[16];
    uint32_t resume_offset = 0;  // length of the staging copy when requested
    uint64_t request_size = 0;   // bytes of its request and checksums
  };
  class OpenFile;

  int HandlePackageReply(const delta_protocol::ServerMessage& message);
  int HandleFileList(const delta_protocol::ServerMessage& message);
  int HandleFileStart(const delta_protocol::ServerMessage& message);
  int HandleData(const delta_protocol::ServerMessage& message);
  void FailDownload(int message_id);

  // Removes the entries whose right version is on disk; with `adjust` their
  // sizes are taken off the package total.
  void Scan(bool adjust);
  bool StartNextFile();
  // Sends the request of files_[requested_] and counts it requested.
  bool RequestFile();
  // Sends the requests of the next files while the bounds allow; false when a
  // send failed.
  bool RequestAhead();
  bool Decode(LzDecoder* decoder, const uint8_t* input, size_t size,
              std::vector<uint8_t>* produced);
  // The current file has all its bytes: requests the next, or ends the package. False
  // when the connection's work ended (package end or failure).
  bool FileComplete();
  void PackageEnd();
  void CloseFiles();

  Library::String StagingFolder() const;
  Library::String StagingPath(const std::string& name) const;
  Library::String InstalledPath(const std::string& name) const;

  Transport* transport_;
  DownloadOwner* owner_;
  PackageManagement::Package* packages_;
  uint32_t count_;
  PackageManagement::InstallLayout layout_;

  State state_ = kIdle;
  uint32_t package_index_ = 0;
  bool second_pass_ = false;
  bool failed_ = false;
  bool staged_ = false;
  uint64_t package_total_ = 0;
  uint64_t received_ = 0;
  std::vector<FileEntry> files_;
  size_t file_number_ = 0;
  uint32_t file_size_ = 0;
  uint64_t file_position_ = 0;
  // Entries of files_ whose requests went out on this connection.
  size_t requested_ = 0;
  std::unique_ptr<OpenFile> output_;
  std::unique_ptr<OpenFile> basis_;
  LzDecoder* decoder_ = nullptr;
  std::vector<uint8_t> decode_buffer_;
  std::vector<uint8_t> decode_input_;
  std::vector<uint8_t> produced_;
  std::vector<uint8_t> pending_;
  bool pending_valid_ = false;
  // A file was complete at its file start: one empty data message may follow.
  bool stray_empty_data_ = false;
  // The split first part of such data, kept until its compressed rest comes.
  std::vector<uint8_t> stray_pending_;
  // Cleared by the destructor: an owner call may end the session mid-message.
  std::shared_ptr<bool> alive_;
};
