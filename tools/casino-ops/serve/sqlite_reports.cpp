// The SQLite form of ReportDatabase (report_store.h).
#include <sqlite3.h>

#include "report_store.h"

namespace casino_ops {
namespace {

// The primary key on id is what lets Insert pass over a report sent twice. IF NOT EXISTS leaves an
// existing table as it is, so a column added here does not reach files already created.
constexpr char kCreate[] =
    "CREATE TABLE IF NOT EXISTS failure_reports (id TEXT PRIMARY KEY, received_at TEXT NOT NULL, "
    "client TEXT NOT NULL, casino TEXT NOT NULL, state TEXT NOT NULL, fields TEXT NOT NULL, "
    "receiver TEXT NOT NULL)";
// The dashboard asks by date and by state.
constexpr char kIndexes[] =
    "CREATE INDEX IF NOT EXISTS failure_reports_received_at ON failure_reports (received_at); "
    "CREATE INDEX IF NOT EXISTS failure_reports_state ON failure_reports (state)";

// One prepared statement, finalised when it goes out of scope.
class Statement {
 public:
  // The result code is dropped: when preparing fails the statement stays null, which callers test
  // through get(). Finalising null does nothing.
  Statement(sqlite3* db, const char* sql) { sqlite3_prepare_v2(db, sql, -1, &statement_, nullptr); }
  ~Statement() { sqlite3_finalize(statement_); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  sqlite3_stmt* get() const { return statement_; }
  // Parameters count from 1, while the columns of Text count from 0. SQLITE_TRANSIENT makes SQLite
  // copy the text, so it need not outlive the call.
  void Bind(int index, const std::string& text) {
    sqlite3_bind_text(statement_, index, text.c_str(), static_cast<int>(text.size()),
                      SQLITE_TRANSIENT);
  }
  std::string Text(int column) const {
    const unsigned char* text = sqlite3_column_text(statement_, column);
    return text == nullptr ? std::string() : reinterpret_cast<const char*>(text);
  }

 private:
  sqlite3_stmt* statement_ = nullptr;
};

// One connection to the report file. Open must succeed before the queries are used; a failure that
// goes through Fail closes the connection, and the next Open then starts afresh.
class SqliteDatabase : public ReportDatabase {
 public:
  explicit SqliteDatabase(std::string path) : path_(std::move(path)) {}
  ~SqliteDatabase() override { Close(); }

  bool Open(std::string* error) override {
    // Calling Open on an open connection costs nothing, so a caller may do it before each use.
    if (db_ != nullptr) return true;
    if (sqlite3_open_v2(path_.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) !=
        SQLITE_OK) {
      // SQLite usually hands back a handle even when opening fails; Fail takes the message from it
      // and closes it.
      return Fail(error);
    }
    // Several serve processes may share the file: wait for each other's locks.
    sqlite3_busy_timeout(db_, 5000);
    // These statements may meet another process's lock, so they run after the busy timeout (5 s)
    // is set. The table has to exist before its indexes.
    if (sqlite3_exec(db_, "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr) != SQLITE_OK ||
        sqlite3_exec(db_, kCreate, nullptr, nullptr, nullptr) != SQLITE_OK ||
        sqlite3_exec(db_, kIndexes, nullptr, nullptr, nullptr) != SQLITE_OK) {
      return Fail(error);
    }
    return true;
  }

  InsertResult Insert(const FailureReport& report, std::string* error) override {
    Statement statement(db_,
                        "INSERT OR IGNORE INTO failure_reports (id, received_at, client, casino, "
                        "state, fields, receiver) VALUES (?, ?, ?, ?, ?, ?, ?)");
    if (statement.get() == nullptr) {
      Fail(error);
      return InsertResult::kUnavailable;
    }
    const std::string* values[] = {&report.id,      &report.received_at, &report.client,
                                   &report.casino,  &report.state,       &report.fields,
                                   &report.receiver};
    // The order of `values` must match the column list of the INSERT; parameter i + 1 takes
    // values[i].
    for (int i = 0; i < 7; ++i) statement.Bind(i + 1, *values[i]);
    const int step = sqlite3_step(statement.get());
    // With OR IGNORE a duplicate id also ends in SQLITE_DONE, so a report sent again counts as
    // stored and the first copy is kept.
    if (step == SQLITE_DONE) return InsertResult::kStored;
    // Errors of the row itself; anything else is the database's own trouble.
    const int primary = step & 0xff;
    // The low byte of an extended code is the primary one: 1299 (a NOT NULL violation) & 0xff is
    // 19, SQLITE_CONSTRAINT. The connection stays open here, since the fault lies with the row.
    if (primary == SQLITE_CONSTRAINT || primary == SQLITE_TOOBIG || primary == SQLITE_MISMATCH) {
      *error = "sqlite " + path_ + ": " + sqlite3_errmsg(db_);
      return InsertResult::kRefused;
    }
    Fail(error);
    return InsertResult::kUnavailable;
  }

  // Days are compared and grouped as text, so received_at has to begin with a sortable
  // ten-character day such as YYYY-MM-DD, and first_day has to use the same form.
  bool CountByDay(const std::string& first_day, std::vector<DayStateCount>* out,
                  std::string* error) override {
    Statement statement(db_,
                        "SELECT substr(received_at, 1, 10) AS day, state, count(*) FROM "
                        "failure_reports WHERE received_at >= ? GROUP BY day, state "
                        "ORDER BY day, state");
    if (statement.get() == nullptr) return Fail(error);
    statement.Bind(1, first_day);
    out->clear();
    int step;
    while ((step = sqlite3_step(statement.get())) == SQLITE_ROW) {
      out->push_back(
          {statement.Text(0), statement.Text(1), sqlite3_column_int64(statement.get(), 2)});
    }
    // The loop ends on SQLITE_DONE or on an error; after an error `out` may hold the rows read so
    // far.
    return step == SQLITE_DONE || Fail(error);
  }

  // States with equal counts are ordered by name, which keeps the list stable between calls.
  bool TopStates(int limit, std::vector<StateCount>* out, std::string* error) override {
    Statement statement(db_,
                        "SELECT state, count(*) AS n FROM failure_reports GROUP BY state "
                        "ORDER BY n DESC, state LIMIT ?");
    if (statement.get() == nullptr) return Fail(error);
    sqlite3_bind_int(statement.get(), 1, limit);
    out->clear();
    int step;
    while ((step = sqlite3_step(statement.get())) == SQLITE_ROW) {
      out->push_back({statement.Text(0), sqlite3_column_int64(statement.get(), 1)});
    }
    return step == SQLITE_DONE || Fail(error);
  }

  // rowid breaks ties, so of two reports with the same received_at the one inserted later normally
  // comes first. The SELECT order must match the member order of FailureReport.
  bool Latest(int limit, std::vector<FailureReport>* out, std::string* error) override {
    Statement statement(db_,
                        "SELECT id, received_at, client, casino, state, fields, receiver FROM "
                        "failure_reports ORDER BY received_at DESC, rowid DESC LIMIT ?");
    if (statement.get() == nullptr) return Fail(error);
    sqlite3_bind_int(statement.get(), 1, limit);
    out->clear();
    int step;
    while ((step = sqlite3_step(statement.get())) == SQLITE_ROW) {
      out->push_back({statement.Text(0), statement.Text(1), statement.Text(2), statement.Text(3),
                      statement.Text(4), statement.Text(5), statement.Text(6)});
    }
    return step == SQLITE_DONE || Fail(error);
  }

  // A count(*) without GROUP BY yields exactly one row, so anything but SQLITE_ROW is an error.
  bool Count(int64_t* total, std::string* error) override {
    Statement statement(db_, "SELECT count(*) FROM failure_reports");
    if (statement.get() == nullptr || sqlite3_step(statement.get()) != SQLITE_ROW) {
      return Fail(error);
    }
    *total = sqlite3_column_int64(statement.get(), 0);
    return true;
  }

  // Shares only the path; the new object is not yet open and its caller has to call Open.
  std::unique_ptr<ReportDatabase> NewConnection() const override {
    return std::make_unique<SqliteDatabase>(path_);
  }

 private:
  // Reads the message before closing, because sqlite3_errmsg needs the handle. It returns false so
  // that callers can write `return Fail(error)`.
  bool Fail(std::string* error) {
    *error = "sqlite " + path_ + ": " + (db_ != nullptr ? sqlite3_errmsg(db_) : "cannot open");
    Close();
    return false;
  }
  void Close() {
    // Fail can run while a caller's Statement is still alive. sqlite3_close_v2 allows that and
    // frees the connection once the statement is finalised; sqlite3_close would report it busy and
    // leave it open.
    if (db_ != nullptr) sqlite3_close_v2(db_);
    db_ = nullptr;
  }

  std::string path_;
  sqlite3* db_ = nullptr;
};

}  // namespace

// The file is neither opened nor created until Open is called.
std::unique_ptr<ReportDatabase> MakeSqliteDatabase(const std::string& path) {
  return std::make_unique<SqliteDatabase>(path);
}

}  // namespace casino_ops
