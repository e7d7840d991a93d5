#include "package_service.h"

#include <deque>
#include <filesystem>
#include <functional>
#include <list>
#include <map>
#include <set>
#include <string>

#include "file_stream_encoder.h"
#include "net/package_server_errors.h"

namespace casino_ops {
namespace {

using Encoded = std::shared_ptr<const EncodeResult>;

// Encodings of files for clients without a copy, keyed by package, file and load.
// Used on the I/O thread only.
class EncodingCache {
 public:
  explicit EncodingCache(size_t limit) : limit_(limit) {}

  Encoded Find(const std::string& key) {
    auto found = entries_.find(key);
    if (found == entries_.end()) return nullptr;
    order_.splice(order_.begin(), order_, found->second.second);
    return found->second.first;
  }

  void Put(const std::string& key, Encoded value) {
    const size_t size = value->messages.size();
    if (size > limit_ || entries_.count(key) != 0) return;
    while (bytes_ + size > limit_ && !order_.empty()) {
      auto last = entries_.find(order_.back());
      bytes_ -= last->second.first->messages.size();
      entries_.erase(last);
      order_.pop_back();
    }
    order_.push_front(key);
    entries_[key] = {std::move(value), order_.begin()};
    bytes_ += size;
  }

 private:
  size_t limit_;
  size_t bytes_ = 0;
  std::list<std::string> order_;
  std::map<std::string, std::pair<Encoded, std::list<std::string>::iterator>> entries_;
};

struct Shared {
  asio::io_context& io;
  asio::thread_pool& pool;
  // The catalogue new connections get; replaced by a reload (I/O thread only).
  std::shared_ptr<const PackageRepository> repository;
  PackageServerLimits limits;
  RequestLog& log;
  EncodingCache cache;
  size_t lz_encoders = 0;  // answers that may compress, under limits.max_lz_encoders
  // The checksums all connections hold, under limits.max_total_checksum_bytes.
  std::shared_ptr<ChecksumBudget> checksum_budget;
  // Publish's encodings found damaged while being sent: those files are encoded here
  // from then on (until a reload reads the packages again). I/O thread only.
  std::set<std::string> damaged_encodings;
};

std::string CacheKey(const EncodeJob& job) {
  return job.package->name + "\n" + job.file->name + "\n" + std::to_string(job.file->generation);
}

class PackageConnection : public std::enable_shared_from_this<PackageConnection> {
 public:
  PackageConnection(asio::ip::tcp::socket socket, ConnectionSlot slot, Shared& shared)
      : socket_(std::move(socket)),
        slot_(std::move(slot)),
        timer_(shared.io),
        shared_(shared),
        repository_(shared.repository),
        session_(*repository_, shared.limits, shared.checksum_budget) {
    boost::system::error_code ignored;
    // An answer goes out in pieces as it is encoded (the file start first): without this
    // a small file's last piece waits for the client's delayed acknowledgement.
    socket_.set_option(asio::ip::tcp::no_delay(true), ignored);
    const auto peer = socket_.remote_endpoint(ignored);
    client_ = peer.address().to_string() + ":" + std::to_string(peer.port());
  }

  void Start() {
    Touch();
    Read();
  }

 private:
  static constexpr size_t kWriteChunk = 64 * 1024;
  static constexpr size_t kMaxBuffered = 64 * 1024;

  // The wait for the client; not while a slice is encoded for it (this server's own work).
  void Touch() {
    if (step_running_) {
      timer_.cancel();
      return;
    }
    timer_.expires_after(std::chrono::seconds(shared_.limits.idle_seconds));
    auto self = shared_from_this();
    timer_.async_wait([self](const boost::system::error_code& error) {
      if (error) return;  // reset or closed
      std::string detail;
      if (self->encoding_) {
        detail = " with " + std::to_string(self->file_written_) +
                 " bytes of the answer produced, " + std::to_string(self->pending_bytes_) +
                 " not yet written";
      }
      self->shared_.log.Line("package", self->client_, "idle; closed" + detail);
      self->Shut();
    });
  }

  void Read() {
    if (reading_ || closed_) return;
    reading_ = true;
    auto self = shared_from_this();
    socket_.async_read_some(asio::buffer(chunk_),
                            [self](const boost::system::error_code& error, size_t n) {
                              self->reading_ = false;
                              if (error) {
                                self->Shut();
                                return;
                              }
                              self->Touch();
                              self->in_.insert(self->in_.end(), self->chunk_, self->chunk_ + n);
                              self->Process();
                            });
  }

  void Process() {
    if (closed_ || session_.state() == PackageServerSession::kEncoding) return;
    PackageServerSession::Output out;
    const size_t used = session_.Feed(in_.data(), in_.size(), &out);
    in_.erase(in_.begin(), in_.begin() + static_cast<std::ptrdiff_t>(std::min(used, in_.size())));
    for (const std::string& line : out.log) shared_.log.Line("package", client_, line);
    Queue(std::move(out.bytes));
    if (out.encode) {
      Encode(std::move(out.job));
      return;
    }
    if (session_.state() == PackageServerSession::kClosed) {
      close_after_write_ = true;
      if (!writing_) Shut();
      return;
    }
    if (in_.size() > kMaxBuffered) {
      shared_.log.Line("package", client_, "too much unread input; closed");
      Shut();
      return;
    }
    Read();
  }

  void Encode(EncodeJob job) {
    encoding_ = true;
    stream_done_ = false;
    file_written_ = 0;
    refs_so_far_ = 0;
    literals_so_far_ = 0;
    what_ = "file \"" + job.package->name + "/" + job.file->name +
            "\": " + std::to_string(job.blocks.size()) + " checksums, resume " +
            std::to_string(job.resume);
    cache_key_.clear();
    keep_copy_ = false;
    copy_.clear();
    if (job.cacheable()) {
      cache_key_ = CacheKey(job);
      if (Encoded cached = shared_.cache.Find(cache_key_)) {
        what_ += ", from cache";
        cache_key_.clear();
        auto counts = std::make_shared<EncodeResult>();
        counts->block_references = cached->block_references;
        counts->literal_bytes = cached->literal_bytes;
        counts->compressed = cached->compressed;
        done_result_ = counts;
        stream_done_ = true;
        file_written_ = cached->messages.size();
        QueueShared(cached);
        FinishIfWritten();
        return;
      }
      keep_copy_ = true;
    }
    const bool may_compress = shared_.lz_encoders < shared_.limits.max_lz_encoders;
    if (may_compress) {
      ++shared_.lz_encoders;
      holds_lz_encoder_ = true;
    } else {
      keep_copy_ = false;  // raw for want of an encoder: not the answer to keep
    }
    // A client with no copy gets publish's encoding when one of this file is there.
    std::filesystem::path fresh;
    if (job.cacheable() && !job.file->fresh_encoding.empty() &&
        shared_.damaged_encodings.count(job.file->fresh_encoding.string()) == 0) {
      fresh = job.file->fresh_encoding;
    }
    // Opening the file (and reading it from then on) is the pool's work.
    timer_.cancel();
    step_running_ = true;
    auto self = shared_from_this();
    asio::post(shared_.pool, [self, may_compress, fresh, job = std::move(job)]() mutable {
      auto reader = std::make_shared<ServedFileReader>();
      std::shared_ptr<FileStreamEncoder> encoder;
      if (reader->Open(*job.file)) {
        const uint64_t size = job.file->size;
        auto encoding = std::make_unique<delta_server::FreshEncodingReader>();
        const bool use_fresh = !fresh.empty() && encoding->Open(fresh, size, job.file->digest) ==
                                                     delta_server::FreshStatus::kOk;
        encoder = std::make_shared<FileStreamEncoder>(
            std::move(job), size,
            [reader](uint64_t offset, uint8_t* to, size_t n) {
              return reader->Read(offset, to, n);
            },
            kDefaultSliceBytes, may_compress);
        if (use_fresh) encoder->UseFreshEncoding(std::move(encoding));
      }
      asio::post(self->shared_.io, [self, encoder]() { self->OnOpened(encoder); });
    });
  }

  void OnOpened(std::shared_ptr<FileStreamEncoder> encoder) {
    step_running_ = false;
    if (closed_) return;
    Touch();
    if (encoder == nullptr) {
      ReadFailed();
      return;
    }
    // The file start goes out before any of the file is encoded.
    encoder_ = std::move(encoder);
    if (encoder_->fresh()) what_ += ", precomputed";
    QueueProduced(encoder_->FileStart());
    Pump();
  }

  void ReleaseLzEncoder() {
    if (!holds_lz_encoder_) return;
    holds_lz_encoder_ = false;
    --shared_.lz_encoders;
  }

  void ReadFailed() {
    if (encoder_ != nullptr && encoder_->fresh_failed()) {
      // The client retries; from now on this file is encoded here.
      const std::string path = encoder_->fresh_encoding_path();
      shared_.damaged_encodings.insert(path);
      shared_.log.Line("package", client_,
                       what_ + ": the precomputed encoding " + path +
                           " is damaged; the file is encoded here from now on");
    }
    shared_.log.Line("package", client_, what_ + ": cannot read; error 17");
    encoder_.reset();
    ReleaseLzEncoder();
    Queue({3, 'E', package_server::kErrorReadFailure});
    close_after_write_ = true;
  }

  // Encodes the next slice on the pool when the output waiting for the socket is
  // below the high-water mark; called again as writes complete.
  void Pump() {
    if (closed_ || encoder_ == nullptr || step_running_ || stream_done_) return;
    if (pending_bytes_ >= shared_.limits.high_water) return;
    step_running_ = true;
    timer_.cancel();  // the wait for the client, not for this server's own work
    auto self = shared_from_this();
    asio::post(shared_.pool, [self, encoder = encoder_]() {
      auto bytes = std::make_shared<std::vector<uint8_t>>();
      const FileStreamEncoder::Status status = encoder->Next(bytes.get());
      asio::post(self->shared_.io, [self, status, bytes]() { self->OnSlice(status, bytes); });
    });
  }

  void OnSlice(FileStreamEncoder::Status status, std::shared_ptr<std::vector<uint8_t>> bytes) {
    step_running_ = false;
    if (closed_) return;
    Touch();
    if (status == FileStreamEncoder::Status::kReadFailed) {
      ReadFailed();
      return;
    }
    refs_so_far_ = encoder_->block_references();
    literals_so_far_ = encoder_->literal_bytes();
    QueueProduced(std::move(*bytes));
    if (status == FileStreamEncoder::Status::kDone || !encoder_->compressing()) {
      ReleaseLzEncoder();
    }
    if (status == FileStreamEncoder::Status::kDone) {
      auto result = std::make_shared<EncodeResult>();
      result->block_references = encoder_->block_references();
      result->literal_bytes = encoder_->literal_bytes();
      result->compressed = encoder_->compressed();
      if (keep_copy_) result->messages = std::move(copy_);
      encoder_.reset();
      stream_done_ = true;
      done_result_ = result;
      FinishIfWritten();
      return;
    }
    Pump();
  }

  // Queues encoded bytes, keeping a copy for the cache while the encoding is small.
  void QueueProduced(std::vector<uint8_t> bytes) {
    if (keep_copy_) {
      if (copy_.size() + bytes.size() <= shared_.limits.max_cached_encoding) {
        copy_.insert(copy_.end(), bytes.begin(), bytes.end());
      } else {
        keep_copy_ = false;
        copy_.clear();
        copy_.shrink_to_fit();
      }
    }
    file_written_ += bytes.size();
    Queue(std::move(bytes));
  }

  // The answer is complete once its last byte is written: log it, then read on.
  void FinishIfWritten() {
    if (!encoding_ || !stream_done_ || pending_bytes_ > 0 || closed_) return;
    Encoded result = std::move(done_result_);
    if (keep_copy_ && !cache_key_.empty()) shared_.cache.Put(cache_key_, result);
    keep_copy_ = false;
    Finished(*result);
  }

  void Finished(const EncodeResult& result) {
    shared_.log.Line("package", client_,
                     what_ + ": " + std::to_string(result.block_references) +
                         " block references, " + std::to_string(result.literal_bytes) +
                         " literal bytes" + (result.compressed ? " compressed" : " raw") + ", " +
                         std::to_string(file_written_) + " bytes sent");
    done_result_.reset();
    encoding_ = false;
    session_.EncodeDone();
    Process();
  }

  void Queue(std::vector<uint8_t> bytes) {
    if (bytes.empty()) return;
    auto owned = std::make_shared<const std::vector<uint8_t>>(std::move(bytes));
    pending_bytes_ += owned->size();
    writes_.push_back({owned, owned->data(), owned->size()});
    Write();
  }

  void QueueShared(const Encoded& result) {
    if (result->messages.empty()) return;
    pending_bytes_ += result->messages.size();
    writes_.push_back({result, result->messages.data(), result->messages.size()});
    Write();
  }

  void Write() {
    if (writing_ || closed_ || writes_.empty()) return;
    writing_ = true;
    Pending& front = writes_.front();
    const size_t n = std::min(kWriteChunk, front.left);
    auto self = shared_from_this();
    asio::async_write(socket_, asio::buffer(front.data, n),
                      [self, n](const boost::system::error_code& error, size_t) {
                        self->writing_ = false;
                        if (error) {
                          self->Shut();
                          return;
                        }
                        self->Touch();
                        Pending& done = self->writes_.front();
                        done.data += n;
                        done.left -= n;
                        self->pending_bytes_ -= n;
                        if (done.left == 0) self->writes_.pop_front();
                        if (self->writes_.empty() && self->close_after_write_) {
                          self->Shut();
                          return;
                        }
                        self->Write();
                        self->Pump();
                        self->FinishIfWritten();
                      });
  }

  void Shut() {
    if (closed_) return;
    closed_ = true;
    ReleaseLzEncoder();
    if (encoding_) {
      // The answer's line, with what reached the socket before the close.
      const uint64_t written = file_written_ - std::min<uint64_t>(file_written_, pending_bytes_);
      shared_.log.Line("package", client_,
                       what_ + ": " + std::to_string(refs_so_far_) + " block references, " +
                           std::to_string(literals_so_far_) + " literal bytes, " +
                           std::to_string(written) + " bytes sent; closed before the end");
      encoding_ = false;
    }
    boost::system::error_code ignored;
    timer_.cancel();
    socket_.shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
    socket_.close(ignored);
  }

  struct Pending {
    std::shared_ptr<const void> owner;
    const uint8_t* data;
    size_t left;
  };

  asio::ip::tcp::socket socket_;
  // Its place under the service's caps, given back when the last handler lets go
  // (after the socket is closed and any encoding job for it has come back).
  ConnectionSlot slot_;
  asio::steady_timer timer_;
  Shared& shared_;
  // This connection's catalogue for as long as it lives, reloads or not: the
  // session and its encoding jobs point into it.
  std::shared_ptr<const PackageRepository> repository_;
  PackageServerSession session_;
  std::string client_;
  std::string what_;
  uint8_t chunk_[4096];
  std::vector<uint8_t> in_;
  std::deque<Pending> writes_;
  size_t pending_bytes_ = 0;  // queued, not yet written to the socket
  // The file being answered: its encoder (touched by one pool job at a time, and by
  // this thread only between them), a copy for the cache while it is small enough.
  std::shared_ptr<FileStreamEncoder> encoder_;
  std::shared_ptr<EncodeResult> done_result_;
  std::string cache_key_;
  std::vector<uint8_t> copy_;
  uint64_t file_written_ = 0;  // bytes of the answer queued
  uint64_t refs_so_far_ = 0;   // the answer's counts after its last slice
  uint64_t literals_so_far_ = 0;
  bool keep_copy_ = false;
  bool holds_lz_encoder_ = false;  // counted in shared_.lz_encoders
  bool step_running_ = false;
  bool stream_done_ = false;
  bool reading_ = false;
  bool encoding_ = false;
  bool writing_ = false;
  bool close_after_write_ = false;
  bool closed_ = false;
};

class PackageService : public TcpService {
 public:
  PackageService(ServeContext& context, const CasinoConfig& casino,
                 const PackageServerLimits& limits)
      : TcpService(context, "package", casino.package_port, limits.connections),
        casino_(casino),
        limits_(limits) {}

  ~PackageService() override {
    pool_.stop();
    pool_.join();
  }

  bool Start(std::string* error) override {
    auto repository = std::make_shared<PackageRepository>();
    if (!repository->Load(casino_.package_description, casino_.packages, limits_.max_file, error)) {
      *error = "package server for " + casino_.name + ": " + *error;
      return false;
    }
    shared_ = std::make_unique<Shared>(
        Shared{context_.io,
               pool_,
               std::move(repository),
               limits_,
               context_.log,
               EncodingCache(limits_.cache_bytes),
               0,
               std::make_shared<ChecksumBudget>(limits_.max_total_checksum_bytes),
               {}});
    return TcpService::Start(error);
  }

  // Loads the packages again on the pool (reading every file for its digest must
  // not hold up the I/O thread) and swaps the catalogue in on the I/O thread. A
  // reload asked for while one runs runs once more after it. Encodings cached for
  // the old catalogue are never found again (their key names its load) and age out.
  void Reload() override {
    if (shared_ == nullptr) return;
    if (reloading_) {
      reload_again_ = true;
      return;
    }
    reloading_ = true;
    asio::post(pool_, [this] {
      auto repository = std::make_shared<PackageRepository>();
      std::string error;
      const bool loaded =
          repository->Load(casino_.package_description, casino_.packages, limits_.max_file, &error);
      asio::post(context_.io, [this, loaded, error, repository = std::move(repository)]() mutable {
        reloading_ = false;
        if (loaded) {
          context_.log.Line("package", "-",
                            "reloaded " + casino_.name + ": " +
                                std::to_string(repository->packages().size()) + " packages");
          shared_->repository = std::move(repository);
          shared_->damaged_encodings.clear();  // publish may have written them again
        } else {
          context_.log.Line("package", "-",
                            "reload of " + casino_.name + " failed, still serving the packages " +
                                "loaded before: " + error);
        }
        if (reload_again_) {
          reload_again_ = false;
          Reload();
        }
      });
    });
  }

 private:
  void OnAccept(asio::ip::tcp::socket socket, ConnectionSlot slot) override {
    std::make_shared<PackageConnection>(std::move(socket), std::move(slot), *shared_)->Start();
  }

  CasinoConfig casino_;
  PackageServerLimits limits_;
  asio::thread_pool pool_{2};
  std::unique_ptr<Shared> shared_;
  bool reloading_ = false;
  bool reload_again_ = false;
};

}  // namespace

std::vector<std::unique_ptr<Service>> MakePackageServices(ServeContext& context,
                                                          const PackageServerLimits& limits) {
  std::vector<std::unique_ptr<Service>> services;
  for (const CasinoConfig& casino : context.casinos) {
    if (casino.packages.empty()) continue;
    services.push_back(std::make_unique<PackageService>(context, casino, limits));
  }
  return services;
}

}  // namespace casino_ops
