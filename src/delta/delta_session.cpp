#include "delta/delta_session.h"

#include <algorithm>
#include <cstring>

#include "delta/lz_decoder.h"
#include "library/os_file.h"
#include "library/path.h"
#include "net/package_server_errors.h"
#include "packages/server_names.h"

namespace Os = Library::Os;
namespace ps = package_server;
using delta_protocol::ReadStatus;
using delta_protocol::ServerMessage;

// One open file of the session; closed when dropped.
class DeltaSession::OpenFile {
 public:
  explicit OpenFile(Os::FileHandle handle) : handle_(handle) {}
  ~OpenFile() {
    // A failed attempt keeps what arrived: the retry resumes behind it.
    Flush();
    Os::CloseFile(handle_);
  }
  OpenFile(const OpenFile&) = delete;
  OpenFile& operator=(const OpenFile&) = delete;

  // Null when the file can't be opened.
  static std::unique_ptr<OpenFile> Open(const Library::String& path, bool append) {
    const Os::FileHandle handle =
        append ? Os::OpenFile(path.Text(), Os::kAccessWrite, Os::Creation::kOpenAlways,
                              Os::Sharing::kNone)
               : Os::OpenFile(path.Text(), Os::kAccessRead, Os::Creation::kOpenExisting,
                              Os::Sharing::kRead);
    if (handle == Os::kInvalidHandle) return nullptr;
    std::unique_ptr<OpenFile> file(new OpenFile(handle));
    if (append && !Os::SeekFile(handle, 0, Os::SeekFrom::kEnd, nullptr)) return nullptr;
    return file;
  }

  int64_t Size() const {
    int64_t current = 0;
    int64_t end = -1;
    if (!Os::SeekFile(handle_, 0, Os::SeekFrom::kCurrent, &current)) return -1;
    if (!Os::SeekFile(handle_, 0, Os::SeekFrom::kEnd, &end)) return -1;
    Os::SeekFile(handle_, current, Os::SeekFrom::kBegin, nullptr);
    return end;
  }

  // Appends `size` bytes. Writes go out in large pieces (a data message carries
  // at most 248 bytes): false when a write of the pending bytes failed.
  bool WriteAll(const uint8_t* data, size_t size) {
    if (size == 0) return true;
    pending_.insert(pending_.end(), data, data + size);
    return pending_.size() < kWriteSize || Flush();
  }

  // Writes the pending bytes; false when that failed (they are dropped).
  bool Flush() {
    if (pending_.empty()) return true;
    uint32_t done = 0;
    const bool ok =
        Os::WriteFile(handle_, pending_.data(), static_cast<uint32_t>(pending_.size()), &done) &&
        done == pending_.size();
    pending_.clear();
    return ok;
  }

  // Reads up to `size` bytes at `offset`; the bytes the file does not have stay zero.
  void ReadAt(uint64_t offset, uint8_t* out, uint32_t size) {
    std::memset(out, 0, size);
    if (!Os::SeekFile(handle_, static_cast<int64_t>(offset), Os::SeekFrom::kBegin, nullptr)) {
      return;
    }
    uint32_t filled = 0;
    while (filled < size) {
      uint32_t done = 0;
      if (!Os::ReadFile(handle_, out + filled, size - filled, &done) || done == 0) break;
      filled += done;
    }
  }

 private:
  static constexpr size_t kWriteSize = 256 * 1024;

  Os::FileHandle handle_;
  std::vector<uint8_t> pending_;
};

namespace {

Library::String NameAsPath(const std::string& name) {
  Library::Path path(Library::FromAnsi(name.c_str()));
  path.ReplaceChar(L'/', L'\\');
  return path.Str();
}

}  // namespace

DeltaSession::DeltaSession(Transport* transport, DownloadOwner* owner,
                           PackageManagement::Package* packages, uint32_t count,
                           const PackageManagement::InstallLayout& layout, FileWorkRunner* runner)
    : transport_(transport),
      owner_(owner),
      packages_(packages),
      count_(count),
      layout_(layout),
      decode_buffer_(LzBound(1024)),
      runner_(runner != nullptr ? runner : &inline_runner_),
      jobs_cancelled_(std::make_shared<std::atomic<bool>>(false)),
      alive_(std::make_shared<bool>(true)) {}

DeltaSession::ScopedWorkHookForTesting::ScopedWorkHookForTesting(void (*hook)())
    : saved_(session_work::g_work_hook) {
  session_work::g_work_hook = hook;
}

DeltaSession::ScopedWorkHookForTesting::~ScopedWorkHookForTesting() {
  session_work::g_work_hook = saved_;
}

DeltaSession::~DeltaSession() {
  *alive_ = false;
  DropJobs();
  CloseFiles();
  if (decoder_ != nullptr) LzDecoderFree(decoder_);
}

void DeltaSession::Restart() {
  DropJobs();
  received_ = 0;
  requested_ = 0;
  failed_ = false;
  pending_valid_ = false;
  CloseFiles();
}

void DeltaSession::Fail(int message_id, int kind) {
  DropJobs();
  failed_ = true;
  CloseFiles();
  transport_->Fail(message_id, kind);
}

void DeltaSession::FailDownload(int message_id) {
  DropJobs();
  failed_ = true;
  CloseFiles();
  owner_->FailDownload(message_id);
}

void DeltaSession::DropJobs() {
  ++job_epoch_;
  jobs_cancelled_->store(true);
  jobs_cancelled_ = std::make_shared<std::atomic<bool>>(false);
  prepared_.clear();
  preparing_ = false;
  prepare_next_ = 0;
}

void DeltaSession::RunJob(std::function<void(const std::atomic<bool>& cancelled)> work,
                          std::function<void()> done) {
  const std::shared_ptr<std::atomic<bool>> cancelled = jobs_cancelled_;
  const std::shared_ptr<bool> alive = alive_;
  const uint32_t epoch = job_epoch_;
  runner_->Run([cancelled, work] { work(*cancelled); },
               [this, alive, epoch, done] {
                 // A late result is not news: the work it belongs to is gone.
                 if (!*alive || epoch != job_epoch_) return;
                 done();
               });
}

bool DeltaSession::AwaitingServer() const {
  if (failed_) return false;
  switch (state_) {
    case kPackageReply:
    case kFileList:
      return true;
    case kFileStart:
    case kFileData:
      return requested_ > file_number_;
    default:
      return false;
  }
}

bool DeltaSession::WaitingForWork() const {
  if (failed_) return false;
  if (state_ == kScanning || state_ == kChecking) return true;
  return state_ == kFileStart && second_pass_ && file_number_ < files_.size() &&
         requested_ <= file_number_;
}

void DeltaSession::OnConnect() {
  DropJobs();
  state_ = kPackageReply;
  staged_ = false;
  files_.clear();
  requested_ = 0;
  if (package_index_ >= count_) {
    // Nothing to fetch: the pass ends at once.
    second_pass_ = true;
    package_index_ = 0;
    state_ = kIdle;
    owner_->ContinueDownload();
    return;
  }
  const std::string name = Library::ToAnsi(packages_[package_index_].Name().Text());
  if (!PackageManagement::IsSafeServerPackageName(name.data(), name.size())) {
    Fail(ps::kCommunicationError, ps::kFailTransfer);
    return;
  }
  const delta_protocol::Bytes request = delta_protocol::BuildPackageRequest(name);
  if (request.empty() || !transport_->Send(request.data(), request.size())) {
    Fail(ps::kCommunicationError, ps::kFailTransfer);
  }
}

int DeltaSession::OnReceive(const uint8_t* data, int count) {
  if (failed_ || count <= 0) return count;
  const std::shared_ptr<bool> alive = alive_;
  const uint32_t epoch = job_epoch_;
  int used = 0;
  while (used < count) {
    // The rest waits for the session's own work; the transport offers it again.
    if (WaitingForWork()) break;
    if (state_ < kPackageReply || state_ > kFileData) {
      Fail(ps::kCommunicationError, ps::kFailTransfer);
      return count;
    }
    ServerMessage message;
    const ReadStatus status =
        delta_protocol::ReadServerMessage(data + used, count - used, &message);
    if (status == ReadStatus::kIncomplete) break;
    if (status == ReadStatus::kMalformed) {
      Fail(ps::kCommunicationError, ps::kFailTransfer);
      return count;
    }
    if (message.type == delta_protocol::kTypeError) {
      ps::Failure failure;
      ps::ClassifyServerError(data + used, count - used, &failure);
      // A staging copy the server finds too long would be resumed again forever.
      if (count - used == ps::kErrorMessageSize && data[used + 2] == ps::kErrorResumeBeyondEnd &&
          state_ == kFileStart && file_number_ < files_.size()) {
        Os::RemoveFile(StagingPath(files_[file_number_].name).Text());
      }
      Fail(failure.message_id, failure.kind);
      return count;
    }
    int consumed = 0;
    switch (state_) {
      case kPackageReply:
        consumed = HandlePackageReply(message);
        break;
      case kFileList:
        consumed = HandleFileList(message);
        break;
      case kFileStart:
        consumed = HandleFileStart(message);
        break;
      default:
        consumed = HandleData(message);
        break;
    }
    // The owner may have ended this session, or the connection's work ended.
    if (!*alive || failed_ || consumed < 0 || epoch != job_epoch_) return count;
    used += consumed;
  }
  if (state_ == kFileStart || state_ == kFileData) {
    // What arrived is on disk before the next read: a later failure resumes behind it.
    if (output_ && !output_->Flush()) {
      Fail(ps::kCannotSave, ps::kFailTransfer);
      return count;
    }
    if (!RequestAhead()) {
      if (*alive && !failed_) Fail(ps::kCommunicationError, ps::kFailTransfer);
      return count;
    }
  }
  return used;
}

int DeltaSession::HandlePackageReply(const ServerMessage& message) {
  if (message.type == delta_protocol::kTypePackage) {
    if (message.version == 0) {
      Fail(ps::kIncorrectProtocol, ps::kFailUnavailable);
      return -1;
    }
    files_.clear();
    package_total_ = message.package_size;
    packages_[package_index_].SetSize(message.package_size);
    state_ = kFileList;
    file_number_ = 0;
    return message.size;
  }
  if (message.type == delta_protocol::kTypeFile && message.end_of_list) {
    PackageEnd();
    return -1;
  }
  Fail(ps::kCommunicationError, ps::kFailTransfer);
  return -1;
}

int DeltaSession::HandleFileList(const ServerMessage& message) {
  if (message.type != delta_protocol::kTypeFile) {
    Fail(ps::kCommunicationError, ps::kFailTransfer);
    return -1;
  }
  if (!message.end_of_list) {
    // The count byte is only a hint (delta_protocol.h): the list runs to its end,
    // up to a sane number of entries.
    if (files_.size() >= delta_protocol::kMaxPackageFiles ||
        !PackageManagement::IsSafeServerFileName(message.name.data(), message.name.size())) {
      Fail(ps::kCommunicationError, ps::kFailTransfer);
      return -1;
    }
    FileEntry entry;
    entry.name = message.name;
    std::memcpy(entry.digest, message.digest, 16);
    files_.push_back(entry);
    ++file_number_;
    return message.size;
  }
  file_number_ = 0;
  if (!second_pass_) {
    PackageEnd();
    return -1;
  }
  state_ = kScanning;
  Scan(true, &DeltaSession::ListScanned);
  return message.size;
}

void DeltaSession::ListScanned(std::vector<FileEntry> left) {
  files_ = std::move(left);
  state_ = kFileStart;
  file_number_ = 0;
  requested_ = 0;
  if (files_.empty()) {
    if (!staged_) Library::DeleteTree(Library::Path(StagingFolder()));
    PackageEnd();
    return;
  }
  if (!StartNextFile() && !failed_) Fail(ps::kCommunicationError, ps::kFailTransfer);
}

void DeltaSession::Scan(bool adjust, void (DeltaSession::*then)(std::vector<FileEntry> left)) {
  auto inputs = std::make_shared<std::vector<session_work::ScanInput>>();
  for (const FileEntry& entry : files_) {
    session_work::ScanInput input;
    input.staging = StagingPath(entry.name);
    input.installed = InstalledPath(entry.name);
    std::memcpy(input.digest, entry.digest, 16);
    inputs->push_back(input);
  }
  auto outputs = std::make_shared<std::vector<session_work::ScanOutput>>();
  RunJob(
      [inputs, outputs](const std::atomic<bool>& cancelled) {
        *outputs = session_work::Scan(*inputs, cancelled);
      },
      [this, adjust, then, outputs] {
        std::vector<FileEntry> left;
        for (size_t i = 0; i < files_.size(); ++i) {
          const session_work::ScanOutput& output = (*outputs)[i];
          if (!output.right) {
            left.push_back(files_[i]);
            continue;
          }
          if (output.from_staging) staged_ = true;
          if (adjust && output.size > 0) {
            const uint64_t bytes = static_cast<uint64_t>(output.size);
            package_total_ = package_total_ > bytes ? package_total_ - bytes : 0;
            owner_->AddProgress(static_cast<uint32_t>(bytes));
          }
        }
        (this->*then)(std::move(left));
      });
}

bool DeltaSession::StartNextFile() {
  CloseFiles();
  if (file_number_ >= files_.size()) return false;
  if (decoder_ != nullptr) LzDecoderFree(decoder_);
  decoder_ = LzDecoderCreate();
  if (decoder_ == nullptr) return false;
  pending_valid_ = false;
  // The request went out ahead while the previous file arrived, or goes out once
  // it is prepared.
  return RequestAhead();
}

bool DeltaSession::RequestAhead() {
  if (!second_pass_ || (state_ != kFileStart && state_ != kFileData)) return true;
  uint64_t ahead = 0;
  for (size_t i = file_number_ + 1; i < requested_; ++i) ahead += files_[i].request_size;
  // The file being awaited is always requested; the ones after it within the bounds.
  while (!prepared_.empty() && requested_ < files_.size() &&
         (requested_ <= file_number_ ||
          (requested_ - file_number_ <= kFilesAhead && ahead < kUploadAhead))) {
    const session_work::PreparedRequest request = std::move(prepared_.front());
    prepared_.pop_front();
    if (!RequestFile(request)) return false;
    if (requested_ - 1 > file_number_) ahead += files_[requested_ - 1].request_size;
  }
  if (prepared_.empty() && (requested_ <= file_number_ ||
                            (requested_ - file_number_ <= kFilesAhead && ahead < kUploadAhead))) {
    PrepareRequests();
  }
  return true;
}

void DeltaSession::PrepareRequests() {
  constexpr size_t kBatchFiles = 16;
  // Installed bytes a batch reads at most after its first file: the first request of a
  // batch is never held back long by the checksum lists of the ones after it.
  constexpr uint64_t kBatchBytes = 4 * 1024 * 1024;
  if (preparing_ || prepare_next_ >= files_.size()) return;
  auto inputs = std::make_shared<std::vector<session_work::RequestInput>>();
  for (size_t i = prepare_next_; i < files_.size() && inputs->size() < kBatchFiles; ++i) {
    inputs->push_back({InstalledPath(files_[i].name), StagingPath(files_[i].name)});
  }
  auto outputs = std::make_shared<std::vector<session_work::PreparedRequest>>();
  preparing_ = true;
  RunJob(
      [inputs, outputs](const std::atomic<bool>& cancelled) {
        *outputs = session_work::PrepareRequests(*inputs, kBatchBytes, cancelled);
      },
      [this, outputs] { RequestsPrepared(std::move(*outputs)); });
}

void DeltaSession::RequestsPrepared(std::vector<session_work::PreparedRequest> prepared) {
  preparing_ = false;
  prepare_next_ += prepared.size();
  for (session_work::PreparedRequest& request : prepared) prepared_.push_back(std::move(request));
  if (!RequestAhead() && !failed_) Fail(ps::kCommunicationError, ps::kFailTransfer);
}

bool DeltaSession::RequestFile(const session_work::PreparedRequest& prepared) {
  FileEntry& entry = files_[requested_];
  entry.resume_offset = 0;
  if (prepared.staging_size >= 0) {
    staged_ = true;
    const int64_t size = prepared.staging_size;
    if (size > 0) {
      entry.resume_offset = size > 0xFFFFFFFFll ? 0xFFFFFFFFu : static_cast<uint32_t>(size);
      received_ += entry.resume_offset;
      owner_->AddProgress(entry.resume_offset);
    }
  }
  ++requested_;

  const delta_protocol::Bytes request =
      delta_protocol::BuildFileRequest(entry.resume_offset, prepared.blocks, entry.name);
  if (request.empty() || !transport_->Send(request.data(), request.size())) return false;
  entry.request_size = request.size();
  const uint8_t* pairs = prepared.blocks > 0 ? prepared.pairs.data() : nullptr;
  // One send for all the checksum messages.
  delta_protocol::Bytes checksums;
  for (const delta_protocol::Bytes& message :
       delta_protocol::BuildChecksumMessages(pairs, prepared.blocks)) {
    checksums.insert(checksums.end(), message.begin(), message.end());
  }
  entry.request_size += checksums.size();
  return transport_->Send(checksums.data(), checksums.size());
}

int DeltaSession::HandleFileStart(const ServerMessage& message) {
  // The data that servers may send after the start of a file with nothing left to send,
  // when that file was already taken as complete: an empty raw message, or a compressed
  // one holding only the end of the codec's output (possibly split). Any data message
  // that produces nothing is taken; one that produces bytes is not this file's.
  if (stray_empty_data_ && message.type == delta_protocol::kTypeData && message.block_index < 0) {
    if (message.sub_type == delta_protocol::kDataSplit) {
      stray_pending_.assign(message.payload, message.payload + message.payload_size);
      return message.size;
    }
    bool nothing = message.payload_size == 0;
    if (message.sub_type == delta_protocol::kDataCompressed) {
      std::vector<uint8_t> input = stray_pending_;
      input.insert(input.end(), message.payload, message.payload + message.payload_size);
      // That file's own decoder is gone (the next file has a fresh one): decode with
      // another fresh one, as the server's encoder started the empty file.
      LzDecoder* decoder = LzDecoderCreate();
      std::vector<uint8_t> produced;
      nothing = decoder != nullptr && Decode(decoder, input.data(), input.size(), &produced) &&
                produced.empty();
      if (decoder != nullptr) LzDecoderFree(decoder);
    }
    stray_pending_.clear();
    stray_empty_data_ = false;
    if (nothing) return message.size;
    Fail(ps::kCommunicationError, ps::kFailTransfer);
    return -1;
  }
  stray_pending_.clear();
  stray_empty_data_ = false;
  if (message.type != delta_protocol::kTypeFileStart) {
    Fail(ps::kCommunicationError, ps::kFailTransfer);
    return -1;
  }
  const FileEntry& entry = files_[file_number_];
  const Library::String staging = StagingPath(entry.name);
  file_size_ = message.file_size;
  if (entry.resume_offset > file_size_) {
    // Longer than the file can be: not a partial copy of it. Fetch it anew.
    Os::RemoveFile(staging.Text());
    Fail(ps::kTransferProblem, ps::kFailTransfer);
    return -1;
  }
  file_position_ = entry.resume_offset;
  state_ = kFileData;
  Library::CreateDirectoryTree(Library::Path(staging), true);
  output_ = OpenFile::Open(staging, true);
  if (!output_) {
    FailDownload(ps::kCannotCreateFile);
    return -1;
  }
  basis_ = OpenFile::Open(InstalledPath(entry.name), false);
  if (file_position_ < file_size_) return message.size;
  // Nothing to receive (an empty file, or a complete staging copy): the file is done
  // whether or not the server sends an empty data message after this.
  const int consumed = FileComplete() ? message.size : -1;
  stray_empty_data_ = consumed > 0;
  return consumed;
}

bool DeltaSession::Decode(LzDecoder* decoder, const uint8_t* input, size_t size,
                          std::vector<uint8_t>* produced) {
  uint32_t input_left = static_cast<uint32_t>(size);
  while (input_left > 0) {
    uint32_t output_left = static_cast<uint32_t>(decode_buffer_.size());
    const uint32_t before = input_left;
    if (!LzDecode(decoder, decode_buffer_.data(), output_left, input, input_left)) return false;
    produced->insert(produced->end(), decode_buffer_.data(),
                     decode_buffer_.data() + (decode_buffer_.size() - output_left));
    input += before - input_left;
    if (before == input_left) return false;
  }
  return true;
}

int DeltaSession::HandleData(const ServerMessage& message) {
  if (message.type != delta_protocol::kTypeData) {
    Fail(ps::kCommunicationError, ps::kFailTransfer);
    return -1;
  }
  const uint8_t* payload = message.payload;
  const size_t payload_size = static_cast<size_t>(message.payload_size);
  if (message.sub_type == delta_protocol::kDataSplit) {
    pending_.assign(payload, payload + payload_size);
    pending_valid_ = true;
    return message.size;
  }
  // Raw bytes are written from the message itself; decoded ones from produced_.
  const uint8_t* bytes = payload;
  size_t size = payload_size;
  if (message.sub_type == delta_protocol::kDataCompressed) {
    const uint8_t* input = payload;
    size_t input_size = payload_size;
    if (pending_valid_) {
      decode_input_.assign(pending_.begin(), pending_.end());
      decode_input_.insert(decode_input_.end(), payload, payload + payload_size);
      input = decode_input_.data();
      input_size = decode_input_.size();
    }
    pending_valid_ = false;
    produced_.clear();
    if (!Decode(decoder_, input, input_size, &produced_)) {
      Fail(ps::kCannotSave, ps::kFailTransfer);
      return -1;
    }
    bytes = produced_.data();
    size = produced_.size();
  }

  const uint64_t room = file_size_ - file_position_;
  if (size > room) {
    Fail(ps::kCannotSave, ps::kFailTransfer);
    return -1;
  }
  if (!output_->WriteAll(bytes, size)) {
    Fail(ps::kCannotSave, ps::kFailTransfer);
    return -1;
  }
  uint64_t written = size;
  if (message.block_index >= 0) {
    if (!basis_) {
      Fail(ps::kCommunicationError, ps::kFailTransfer);
      return -1;
    }
    uint8_t block[delta_protocol::kBlockSize];
    const uint32_t take =
        static_cast<uint32_t>(std::min<uint64_t>(delta_protocol::kBlockSize, room - written));
    basis_->ReadAt(static_cast<uint64_t>(message.block_index) * delta_protocol::kBlockSize, block,
                   take);
    if (!output_->WriteAll(block, take)) {
      Fail(ps::kCannotSave, ps::kFailTransfer);
      return -1;
    }
    written += take;
  }
  received_ += written;
  if (written > 0) owner_->AddProgress(static_cast<uint32_t>(written));
  file_position_ += written;
  if (file_position_ < file_size_) return message.size;

  return FileComplete() ? message.size : -1;
}

bool DeltaSession::FileComplete() {
  if (output_ && !output_->Flush()) {
    Fail(ps::kCannotSave, ps::kFailTransfer);
    return false;
  }
  CloseFiles();
  state_ = kFileStart;
  ++file_number_;
  if (file_number_ >= files_.size()) {
    PackageEnd();
    return false;
  }
  if (!StartNextFile()) {
    if (!failed_) Fail(ps::kCommunicationError, ps::kFailTransfer);
    return false;
  }
  return true;
}

void DeltaSession::PackageEnd() {
  CloseFiles();
  DropJobs();
  const bool last = package_index_ + 1 >= count_;
  if (!second_pass_) {
    if (last) {
      second_pass_ = true;
      package_index_ = 0;
      state_ = kIdle;
      owner_->ContinueDownload();
      return;
    }
    ++package_index_;
    state_ = kIdle;
    transport_->NextPackage();
    return;
  }
  // Every package is checked, the last one too: a stale staging copy must not
  // become an installed file.
  file_number_ = 0;
  state_ = kChecking;
  Scan(false, &DeltaSession::PackageChecked);
}

void DeltaSession::PackageChecked(std::vector<FileEntry> left) {
  files_ = std::move(left);
  const bool last = package_index_ + 1 >= count_;
  if (!files_.empty()) {
    state_ = kFileStart;
    for (const FileEntry& entry : files_) Os::RemoveFile(StagingPath(entry.name).Text());
    Fail(ps::kDownloadFilesError, ps::kFailTransfer);
    return;
  }
  state_ = kIdle;
  if (last) {
    // Started again (the installer refused what was staged and retries the
    // step), the pass must go over every package, not just the last one.
    package_index_ = 0;
    owner_->ContinueDownload();
    return;
  }
  ++package_index_;
  transport_->NextPackage();
}

void DeltaSession::CloseFiles() {
  output_.reset();
  basis_.reset();
}

Library::String DeltaSession::StagingFolder() const {
  Library::Path path = layout_.StagingFolder(packages_[package_index_].Name());
  path.Join(Library::String(L"\\"), false);
  return path.Str();
}

Library::String DeltaSession::StagingPath(const std::string& name) const {
  Library::Path path(StagingFolder());
  path.Join(NameAsPath(name));
  return path.Str();
}

Library::String DeltaSession::InstalledPath(const std::string& name) const {
  Library::Path path(layout_.Root());
  path.Join(NameAsPath(name));
  return path.Str();
}
