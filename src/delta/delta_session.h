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
//             --end of list, second pass--> kScanning (the copies on disk are hashed
//                                           on the file-work runner)
//   kScanning --scan done: nothing left--> package end
//             --scan done: else--> request the first file --> kFileStart
//   kFileStart --'S'--> kFileData (staging copy opened for appending); a file
//                       with nothing left to receive is complete at once (an
//                       empty data message right after it is ignored)
//   kFileData --'B'--> kFileData, until the file has its announced size:
//                      next file requested --> kFileStart, or, after the last
//                      file, package end
//   kChecking --check done: every file right--> next package or pass end
//             --check done: else--> fail 76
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
// File work: hashing the staging and installed copies (kScanning, kChecking)
// and building the checksum lists of requests runs on the file-work runner
// (file_work.h), never on the session's thread. Requests are prepared in small
// batches in list order while earlier answers arrive, and sent as the bounds
// above allow. While the session waits for its own work with nothing asked of
// the server (AwaitingServer false), it consumes no bytes; the transport offers
// what it holds again after the work is done. Every job carries the identity of
// the connection's work it was made for: a Restart, a failure, a package end or
// the session's end makes every earlier job's result change nothing, and asks
// the work still running to stop between files.
//
// Package end: first pass, last package: second pass starts (ContinueDownload).
// Second pass: the package's files are checked (kChecking; for the last package
// too); a file that is not right has its staging copy deleted and fails 76.
// Then the next package (Transport::NextPackage), or after the last
// ContinueDownload (and a later start runs the second pass again from the first
// package).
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
// one thread, the runner's `done` parts included.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "delta/delta_protocol.h"
#include "delta/file_work.h"
#include "delta/session_file_work.h"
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
    kScanning = 5,      // the list is in; the copies on disk are being hashed
    kChecking = 6,      // the package's files are in; the staged files are being checked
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
  // with the copies below its root). `runner` does the file work (null: on the
  // session's thread, inline); it must outlive the session.
  DeltaSession(Transport* transport, DownloadOwner* owner, PackageManagement::Package* packages,
               uint32_t count, const PackageManagement::InstallLayout& layout,
               FileWorkRunner* runner = nullptr);
  ~DeltaSession();
  DeltaSession(const DeltaSession&) = delete;
  DeltaSession& operator=(const DeltaSession&) = delete;

  // Called before each file's digest or checksum list is computed, on the
  // runner's thread: tests slow the session's own work down through it. Set it
  // while no work runs.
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
  // A reply of the server is due: a request is out whose answer has not fully
  // arrived. False while the session waits for its own work alone, after a
  // failure and between connections.
  bool AwaitingServer() const;
  // The session waits for a job of its file work before it takes more bytes.
  bool WaitingForWork() const;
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

  // Hashes the listed files on the runner; then `then` with the entries whose
  // right version is not on disk (with `adjust`, the sizes of the others are
  // taken off the package total).
  void Scan(bool adjust, void (DeltaSession::*then)(std::vector<FileEntry> left));
  void ListScanned(std::vector<FileEntry> left);
  void PackageChecked(std::vector<FileEntry> left);
  // Runs a job on the runner; its `done` runs only while the connection's work
  // it was made for is still current.
  void RunJob(std::function<void(const std::atomic<bool>& cancelled)> work,
              std::function<void()> done);
  // Every job run so far no longer counts; the work still running is asked to stop.
  void DropJobs();
  bool StartNextFile();
  // Sends the request of files_[requested_] from its prepared parts and counts
  // it requested.
  bool RequestFile(const session_work::PreparedRequest& prepared);
  // Sends the prepared requests of the next files while the bounds allow, and
  // has the next ones prepared; false when a send failed.
  bool RequestAhead();
  void PrepareRequests();
  void RequestsPrepared(std::vector<session_work::PreparedRequest> prepared);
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
  // Requests prepared by the file work and not yet sent, for files_[requested_]
  // onwards; the next to prepare is files_[prepare_next_].
  std::deque<session_work::PreparedRequest> prepared_;
  size_t prepare_next_ = 0;
  bool preparing_ = false;
  InlineFileWorkRunner inline_runner_;
  FileWorkRunner* runner_;
  // The identity of the connection's work that jobs belong to; DropJobs moves it on.
  uint32_t job_epoch_ = 0;
  // Set by DropJobs for the work still running under the earlier identity.
  std::shared_ptr<std::atomic<bool>> jobs_cancelled_;
  // Cleared by the destructor: an owner call may end the session mid-message.
  std::shared_ptr<bool> alive_;
};
