/*
 * Takes failure reports on a crash-proof path to a database: Add appends a report to the spool
 * file, then to an in-memory queue, and one writer thread carries the queue to the database in
 * order. Start must run first, since it locks the spool, reloads what an earlier run left and
 * launches that thread. The queue, stop flag, error text and dead-letter count share mutex_, while
 * the spool file and the two database connections have mutexes of their own. Where spool_mutex_
 * and mutex_ are both held, spool_mutex_ is taken first; the reverse order could deadlock.
 */
#include "report_store.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <fstream>
#include <random>
#include <sstream>

namespace casino_ops {

std::string NewReportId() {
  static std::mutex mutex;
  static std::random_device device;
  // Seeded once per process; the language makes the static initialisation itself exclusive, and
  // the lock below covers the draws, which change the generator's state.
  static std::mt19937_64 generator(
      (static_cast<uint64_t>(device()) << 32) ^ device() ^
      static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()));
  std::lock_guard<std::mutex> lock(mutex);
  char text[33];
  std::snprintf(text, sizeof(text), "%016llx%016llx", static_cast<unsigned long long>(generator()),
                static_cast<unsigned long long>(generator()));
  return text;
}

std::string SpoolLine(const FailureReport& report) {
  return report.id + '\t' + report.received_at + '\t' + report.client + '\t' + report.casino +
         '\t' + report.state + '\t' + report.fields + '\t' + report.receiver;
}

bool ParseSpoolLine(const std::string& line, FailureReport* report) {
  std::vector<std::string> parts;
  size_t position = 0;
  for (;;) {
    const size_t tab = line.find('\t', position);
    // On the last field tab is npos, so the count is huge and substr clamps it to the end of the
    // line.
    parts.push_back(line.substr(position, tab - position));
    if (tab == std::string::npos) break;
    position = tab + 1;
  }
  // Six tabs give seven parts. An empty field still counts as a part, so "a\t\tb" splits into
  // three; a line cut short before its last tab is rejected here.
  if (parts.size() != 7 || parts[0].size() != 32) return false;
  *report = {parts[0], parts[1], parts[2], parts[3], parts[4], parts[5], parts[6]};
  return true;
}

ReportStore::ReportStore(std::unique_ptr<ReportDatabase> database, std::string spool_path,
                         int retry_ms)
    : database_(std::move(database)),
      spool_path_(std::move(spool_path)),
      dead_letter_path_(spool_path_ + ".dead"),
      retry_ms_(retry_ms) {
  reader_ = database_->NewConnection();
}

// stop_ is set under mutex_ so the writer cannot miss the wake-up between testing its condition
// and sleeping. The join comes before the close, which releases the flock, so the spool stays
// locked while the writer may still touch it.
ReportStore::~ReportStore() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  wake_.notify_all();
  if (writer_.joinable()) writer_.join();
  if (spool_lock_ >= 0) ::close(spool_lock_);
}

bool ReportStore::Start(std::string* error) {
  // Opened without O_TRUNC, because the file may hold reports still to be stored. The descriptor
  // stays open for the store's lifetime, as the flock lives with it.
  spool_lock_ = ::open(spool_path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (spool_lock_ < 0) {
    *error = "cannot write the report spool " + spool_path_;
    return false;
  }
  if (::flock(spool_lock_, LOCK_EX | LOCK_NB) != 0) {
    *error = "the report spool " + spool_path_ + " is in use by another serve";
    return false;
  }
  {
    std::ifstream spool(spool_path_, std::ios::binary);
    std::string line;
    std::lock_guard<std::mutex> lock(mutex_);
    // The queue is filled before the writer thread exists, so reports of an earlier run go ahead
    // of new ones.
    while (std::getline(spool, line)) {
      FailureReport report;
      if (ParseSpoolLine(line, &report)) queue_.push_back(report);
    }
    std::ifstream dead(dead_letter_path_, std::ios::binary);
    while (std::getline(dead, line)) ++dead_letters_;
  }
  writer_ = std::thread([this] { Write(); });
  return true;
}

// spool_mutex_ is held across both the append and the push. Otherwise RewriteSpool could find the
// queue empty between the two and truncate a report that was just written.
bool ReportStore::Add(const FailureReport& report) {
  std::lock_guard<std::mutex> spool_lock(spool_mutex_);
  std::ofstream spool(spool_path_, std::ios::binary | std::ios::app);
  spool << SpoolLine(report) << '\n';
  spool.flush();
  if (!spool) return false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    queue_.push_back(report);
  }
  wake_.notify_all();
  return true;
}

size_t ReportStore::Pending() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return queue_.size();
}

std::string ReportStore::LastError() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return last_error_;
}

size_t ReportStore::DeadLetters() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return dead_letters_;
}

bool ReportStore::SetAside(const FailureReport& report, const std::string& why) {
  {
    std::ofstream dead(dead_letter_path_, std::ios::binary | std::ios::app);
    dead << SpoolLine(report) << '\n';
    dead.flush();
    if (!dead) return false;
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ++dead_letters_;
  }
  if (log_) {
    log_("report " + report.id + " refused by the database (" + why + "); set aside in " +
         dead_letter_path_);
  }
  return true;
}

bool ReportStore::RewriteSpool() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!queue_.empty()) return true;  // new reports arrived: keep them spooled
  std::ofstream spool(spool_path_, std::ios::binary | std::ios::trunc);
  return static_cast<bool>(spool);
}

void ReportStore::Write() {
  for (;;) {
    FailureReport report;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      wake_.wait(lock, [this] { return stop_ || !queue_.empty(); });
      if (stop_) return;
      // Copied, not popped: the report counts as pending until its outcome is known. This thread
      // alone pops and Add pushes at the back, so the front is still this report later.
      report = queue_.front();
    }
    std::string error;
    InsertResult result = InsertResult::kUnavailable;
    {
      // mutex_ is free during the insert, so a slow database does not hold up Add or Pending.
      std::lock_guard<std::mutex> lock(database_mutex_);
      if (database_->Open(&error)) result = database_->Insert(report, &error);
    }
    // A refused report goes to the dead letters; if even that file cannot be
    // written, it stays first in line like a report the database could not take.
    const bool done = result == InsertResult::kStored ||
                      (result == InsertResult::kRefused && SetAside(report, error));
    if (!done) {
      // The pause below tests stop_ alone, so a notify from Add does not cut it short, but
      // shutdown does.
      std::unique_lock<std::mutex> lock(mutex_);
      last_error_ = error;
      // The report stays first in line; try again after the pause.
      wake_.wait_for(lock, std::chrono::milliseconds(retry_ms_), [this] { return stop_; });
      if (stop_) return;
      continue;
    }
    bool drained;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      last_error_.clear();
      queue_.pop_front();
      drained = queue_.empty();
    }
    // With three reports queued, the file keeps all three lines until the third is done; a crash
    // in between replays them, and the id makes the repeats harmless.
    if (drained) {
      std::lock_guard<std::mutex> spool_lock(spool_mutex_);
      RewriteSpool();
    }
  }
}

bool ReportStore::CountByDay(const std::string& first_day, std::vector<DayStateCount>* out,
                             std::string* error) {
  std::lock_guard<std::mutex> lock(reader_mutex_);
  return reader_->Open(error) && reader_->CountByDay(first_day, out, error);
}

bool ReportStore::TopStates(int limit, std::vector<StateCount>* out, std::string* error) {
  std::lock_guard<std::mutex> lock(reader_mutex_);
  return reader_->Open(error) && reader_->TopStates(limit, out, error);
}

bool ReportStore::Latest(int limit, std::vector<FailureReport>* out, std::string* error) {
  std::lock_guard<std::mutex> lock(reader_mutex_);
  return reader_->Open(error) && reader_->Latest(limit, out, error);
}

bool ReportStore::Count(int64_t* total, std::string* error) {
  std::lock_guard<std::mutex> lock(reader_mutex_);
  return reader_->Open(error) && reader_->Count(total, error);
}

}  // namespace casino_ops
