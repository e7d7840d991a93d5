// Failure reports as structured records, kept in a database: SQLite (one file,
// the default) or PostgreSQL (a libpq connection string, so that several
// `serve` instances report into one database).
//
// Table failure_reports (both databases), indexed by received_at and by state
// (the dashboard's questions):
//   id          TEXT PRIMARY KEY  32 lower-case hex digits, random per report
//   received_at TEXT              UTC "2026-12-15T03:04:05Z"
//   client      TEXT              the installer's address
//   casino      TEXT              form field "casino"
//   state       TEXT              form field "state"
//   fields      TEXT              every other form pair, "key=value&..." encoded
//   receiver    TEXT              "<host>:<pid>" of the serve that took it
// Control characters in text fields are stored as '?'.
//
// No report is lost while the database is away: ReportStore appends each report
// to a spool file before it tries the database, and a writer thread stores
// spooled reports in order, waiting and trying again while the database refuses.
// The spool is emptied only after its reports are stored, and is read back when
// the store starts, so reports spooled by a run that stopped early are stored by
// the next one. Inserts are idempotent by id (a report stored but not yet
// dropped from the spool is not stored twice).
//
// A report the database refuses for its content (not for being away) never
// blocks those behind it: it is appended, as a spool line, to the dead-letter
// file `<spool>.dead`, a log line says so, and the dashboard warns while the
// file holds reports. Nothing is dropped: the operator can store them by hand.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace casino_ops {

struct FailureReport {
  std::string id;
  std::string received_at;
  std::string client;
  std::string casino;
  std::string state;
  std::string fields;
  std::string receiver;
};

// What the dashboard reads.
struct DayStateCount {
  std::string day;  // "2026-12-15"
  std::string state;
  int64_t count = 0;
};
struct StateCount {
  std::string state;
  int64_t count = 0;
};

// How an insert ended.
enum class InsertResult {
  kStored,       // stored now, or stored before under the same id
  kUnavailable,  // the database is away or failed: try again later
  kRefused,      // the database refuses this report's content: trying again cannot help
};

// One database connection. Not thread-safe; ReportStore serialises its use.
class ReportDatabase {
 public:
  virtual ~ReportDatabase() = default;
  // Connects when not connected and creates the table when missing.
  virtual bool Open(std::string* error) = 0;
  // Stores the report unless one with its id is stored. Otherwise *error says
  // why; after kUnavailable the connection is dropped and the next call
  // reconnects.
  virtual InsertResult Insert(const FailureReport& report, std::string* error) = 0;
  // Reports per day and state since `first_day` ("YYYY-MM-DD"), by day.
  virtual bool CountByDay(const std::string& first_day, std::vector<DayStateCount>* out,
                          std::string* error) = 0;
  // The `limit` most frequent states, most frequent first.
  virtual bool TopStates(int limit, std::vector<StateCount>* out, std::string* error) = 0;
  // The `limit` latest reports, newest first.
  virtual bool Latest(int limit, std::vector<FailureReport>* out, std::string* error) = 0;
  virtual bool Count(int64_t* total, std::string* error) = 0;
  // Another connection to the same database (not yet open), for readers.
  virtual std::unique_ptr<ReportDatabase> NewConnection() const = 0;
};

std::unique_ptr<ReportDatabase> MakeSqliteDatabase(const std::string& path);
std::unique_ptr<ReportDatabase> MakePostgresDatabase(const std::string& connection_string);

// A new random report id (32 hex digits).
std::string NewReportId();

class ReportStore {
 public:
  // `spool_path`: the spool file (created when missing). `retry_ms`: wait
  // between attempts while the database refuses.
  ReportStore(std::unique_ptr<ReportDatabase> database, std::string spool_path, int retry_ms);
  ~ReportStore();  // stops the writer; what is still spooled stays in the spool
  ReportStore(const ReportStore&) = delete;
  ReportStore& operator=(const ReportStore&) = delete;

  // Where the store says what it set aside (one line each). Set before Start.
  void SetLog(std::function<void(const std::string&)> log) { log_ = std::move(log); }

  // Starts the writer (which first stores what an earlier run left spooled).
  // False when the spool cannot be read or written, or when another running
  // store holds it (each serve instance needs a spool of its own).
  bool Start(std::string* error);

  // Spools the report and hands it to the writer. False only when the spool
  // file cannot be written (the report then exists in the report log alone).
  bool Add(const FailureReport& report);

  // Reports not yet in the database.
  size_t Pending() const;
  // The last database error ("" after a success).
  std::string LastError() const;
  // Reports in the dead-letter file (those of earlier runs included), and its path.
  size_t DeadLetters() const;
  const std::string& DeadLetterPath() const { return dead_letter_path_; }

  // Reads on a connection of their own (the writer's NewConnection), so the
  // dashboard never waits while the writer waits for the database.
  bool CountByDay(const std::string& first_day, std::vector<DayStateCount>* out,
                  std::string* error);
  bool TopStates(int limit, std::vector<StateCount>* out, std::string* error);
  bool Latest(int limit, std::vector<FailureReport>* out, std::string* error);
  bool Count(int64_t* total, std::string* error);

 private:
  void Write();
  bool RewriteSpool();  // under spool_mutex_
  bool SetAside(const FailureReport& report, const std::string& why);

  std::unique_ptr<ReportDatabase> database_;
  const std::string spool_path_;
  const std::string dead_letter_path_;
  const int retry_ms_;
  std::function<void(const std::string&)> log_;
  mutable std::mutex mutex_;  // queue_, stop_, last_error_
  std::condition_variable wake_;
  std::deque<FailureReport> queue_;
  bool stop_ = false;
  std::string last_error_;
  size_t dead_letters_ = 0;
  std::mutex spool_mutex_;     // the spool file
  std::mutex database_mutex_;  // database_
  std::unique_ptr<ReportDatabase> reader_;
  std::mutex reader_mutex_;  // reader_
  int spool_lock_ = -1;      // open descriptor holding the spool's flock
  std::thread writer_;
};

// The spool's line format: the seven fields tab-separated, in table order.
std::string SpoolLine(const FailureReport& report);
bool ParseSpoolLine(const std::string& line, FailureReport* report);

}  // namespace casino_ops
