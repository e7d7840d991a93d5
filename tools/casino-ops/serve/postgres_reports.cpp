// The PostgreSQL form of ReportDatabase (report_store.h), through libpq.
#include <libpq-fe.h>

#include <cstdlib>
#include <cstring>
#include <memory>

#include "report_store.h"

namespace casino_ops {
namespace {

// CREATE TABLE IF NOT EXISTS does not alter a table that is already there, so a column added here
// would not reach an existing database. The primary key on id is what the ON CONFLICT clause of
// Insert relies on.
constexpr char kCreate[] =
    "CREATE TABLE IF NOT EXISTS failure_reports (id TEXT PRIMARY KEY, received_at TEXT NOT NULL, "
    "client TEXT NOT NULL, casino TEXT NOT NULL, state TEXT NOT NULL, fields TEXT NOT NULL, "
    "receiver TEXT NOT NULL)";
// The dashboard asks by date and by state.
constexpr char kIndexes[] =
    "CREATE INDEX IF NOT EXISTS failure_reports_received_at ON failure_reports (received_at); "
    "CREATE INDEX IF NOT EXISTS failure_reports_state ON failure_reports (state)";

// Frees each result on every return path; the text PQgetvalue returns lives inside the result, so
// it must be copied out before the result goes.
struct ResultDeleter {
  void operator()(PGresult* result) const { PQclear(result); }
};
using Result = std::unique_ptr<PGresult, ResultDeleter>;

// Holds at most one libpq connection, opened by Open and dropped by Fail after an error, so the
// next Open connects afresh. A query made while conn_ is null does not crash: libpq returns a null
// result, whose status counts as a fatal error. The class has no lock, and one PGconn must not be
// used by two threads at once.
class PostgresDatabase : public ReportDatabase {
 public:
  explicit PostgresDatabase(std::string connection) : connection_(std::move(connection)) {}
  ~PostgresDatabase() override { Close(); }

  // Cheap to call again: a connection that still looks healthy returns at once and skips the table
  // setup. PQstatus only reports what libpq last saw, so a server that went away since shows up in
  // the next query.
  bool Open(std::string* error) override {
    if (conn_ != nullptr && PQstatus(conn_) == CONNECTION_OK) return true;
    Close();
    conn_ = PQconnectdb(connection_.c_str());
    if (conn_ == nullptr || PQstatus(conn_) != CONNECTION_OK) return Fail(error);
    // Silences the notices "already exists, skipping" that IF NOT EXISTS would raise on each later
    // connection. The outcome is not checked, since only noise depends on it.
    Result quiet(PQexec(conn_, "SET client_min_messages TO warning"));
    // The table comes first because the indexes refer to it. kIndexes holds two statements in one
    // string, which PQexec accepts and PQexecParams would not.
    for (const char* create : {kCreate, kIndexes}) {
      Result created(PQexec(conn_, create));
      if (PQresultStatus(created.get()) != PGRES_COMMAND_OK) {
        // Two instances creating at once: one of them loses the race on the
        // catalogue; the table or index exists afterwards either way.
        Result again(PQexec(conn_, create));
        if (PQresultStatus(again.get()) != PGRES_COMMAND_OK) return Fail(error);
      }
    }
    return true;
  }

  // A row whose id is already stored also ends as PGRES_COMMAND_OK, so sending a report again
  // after a lost reply yields kStored and no second row.
  InsertResult Insert(const FailureReport& report, std::string* error) override {
    const char* values[] = {report.id.c_str(),      report.received_at.c_str(),
                            report.client.c_str(),  report.casino.c_str(),
                            report.state.c_str(),   report.fields.c_str(),
                            report.receiver.c_str()};
    Result result(PQexecParams(conn_,
                               "INSERT INTO failure_reports (id, received_at, client, casino, "
                               "state, fields, receiver) VALUES ($1, $2, $3, $4, $5, $6, $7) "
                               "ON CONFLICT (id) DO NOTHING",
                               7, nullptr, values, nullptr, nullptr, 0));
    if (PQresultStatus(result.get()) == PGRES_COMMAND_OK) return InsertResult::kStored;
    // Refusal needs both a content error and a living connection: the same row would fail again,
    // while other rows can still go in. The connection therefore stays open here, whereas the path
    // below closes it and reports kUnavailable.
    if (RefusesContent(result.get()) && PQstatus(conn_) == CONNECTION_OK) {
      *error = "postgresql: " + Trimmed(PQresultErrorMessage(result.get()));
      return InsertResult::kRefused;
    }
    Fail(error);
    return InsertResult::kUnavailable;
  }

  // Days are the first ten characters of received_at, and the bound is compared as text, so
  // first_day has to be written in the same form as the start of the stored timestamps.
  bool CountByDay(const std::string& first_day, std::vector<DayStateCount>* out,
                  std::string* error) override {
    const char* values[] = {first_day.c_str()};
    Result result(PQexecParams(conn_,
                               "SELECT substr(received_at, 1, 10) AS day, state, count(*) FROM "
                               "failure_reports WHERE received_at >= $1 GROUP BY day, state "
                               "ORDER BY day, state",
                               1, nullptr, values, nullptr, nullptr, 0));
    if (PQresultStatus(result.get()) != PGRES_TUPLES_OK) return Fail(error);
    // Cleared only after the query succeeded, so a failure leaves the caller's list as it was.
    out->clear();
    for (int row = 0; row < PQntuples(result.get()); ++row) {
      out->push_back({PQgetvalue(result.get(), row, 0), PQgetvalue(result.get(), row, 1),
                      std::atoll(PQgetvalue(result.get(), row, 2))});
    }
    return true;
  }

  // The number travels as text and is cast in the SQL. Ties are ordered by state to keep the list
  // stable: with counts a=3, b=5, c=3 and a limit of 2 the result is b, a.
  bool TopStates(int limit, std::vector<StateCount>* out, std::string* error) override {
    const std::string text = std::to_string(limit);
    const char* values[] = {text.c_str()};
    Result result(PQexecParams(conn_,
                               "SELECT state, count(*) AS n FROM failure_reports GROUP BY state "
                               "ORDER BY n DESC, state LIMIT $1::integer",
                               1, nullptr, values, nullptr, nullptr, 0));
    if (PQresultStatus(result.get()) != PGRES_TUPLES_OK) return Fail(error);
    out->clear();
    for (int row = 0; row < PQntuples(result.get()); ++row) {
      out->push_back(
          {PQgetvalue(result.get(), row, 0), std::atoll(PQgetvalue(result.get(), row, 1))});
    }
    return true;
  }

  bool Latest(int limit, std::vector<FailureReport>* out, std::string* error) override {
    const std::string text = std::to_string(limit);
    const char* values[] = {text.c_str()};
    Result result(PQexecParams(conn_,
                               "SELECT id, received_at, client, casino, state, fields, receiver "
                               "FROM failure_reports ORDER BY received_at DESC, id LIMIT "
                               "$1::integer",
                               1, nullptr, values, nullptr, nullptr, 0));
    if (PQresultStatus(result.get()) != PGRES_TUPLES_OK) return Fail(error);
    out->clear();
    for (int row = 0; row < PQntuples(result.get()); ++row) {
      FailureReport report;
      // The order of these pointers must match the column order of the SELECT above, because
      // values are assigned by position.
      std::string* fields[] = {&report.id,    &report.received_at, &report.client,  &report.casino,
                               &report.state, &report.fields,      &report.receiver};
      for (int column = 0; column < 7; ++column) {
        *fields[column] = PQgetvalue(result.get(), row, column);
      }
      out->push_back(report);
    }
    return true;
  }

  // An aggregate without GROUP BY yields one row even for an empty table, so row 0 can be read
  // without checking the row count.
  bool Count(int64_t* total, std::string* error) override {
    Result result(PQexec(conn_, "SELECT count(*) FROM failure_reports"));
    if (PQresultStatus(result.get()) != PGRES_TUPLES_OK) return Fail(error);
    *total = std::atoll(PQgetvalue(result.get(), 0, 0));
    return true;
  }

  // Returns an unopened object with the same connection string, time-out included; its user has to
  // call Open before querying.
  std::unique_ptr<ReportDatabase> NewConnection() const override {
    return std::make_unique<PostgresDatabase>(connection_);
  }

 private:
  static std::string Trimmed(std::string message) {
    while (!message.empty() && (message.back() == '\n' || message.back() == ' ')) {
      message.pop_back();
    }
    return message;
  }
  // An error of the row's content: SQLSTATE class 22 (data exception: bytes that
  // are not in the database's encoding, a value too long) or 23 (integrity).
  static bool RefusesContent(const PGresult* result) {
    const char* state = PQresultErrorField(result, PG_DIAG_SQLSTATE);
    return state != nullptr &&
           (std::strncmp(state, "22", 2) == 0 || std::strncmp(state, "23", 2) == 0);
  }
  // Copies the message before Close, since the text belongs to the connection that PQfinish frees.
  // Returns false so that callers can write return Fail(error).
  bool Fail(std::string* error) {
    *error = "postgresql: " + Trimmed(conn_ != nullptr ? PQerrorMessage(conn_) : "out of memory");
    Close();
    return false;
  }
  void Close() {
    if (conn_ != nullptr) PQfinish(conn_);
    conn_ = nullptr;
  }

  std::string connection_;
  PGconn* conn_ = nullptr;
};

// A connection attempt to an unreachable host would otherwise wait for the
// system's TCP time-out (minutes) while the store's lock keeps the dashboard
// waiting too: without a connect_timeout of its own, the string gets one.
std::string WithConnectTimeout(const std::string& connection) {
  // A keyword string gets a space and the setting, an empty one just the setting. A URI takes it
  // as a query parameter: after "?" when it has no query yet, after "&" when one such as
  // ?sslmode=require is present.
  if (connection.find("connect_timeout") != std::string::npos) return connection;
  const bool uri =
      connection.rfind("postgresql://", 0) == 0 || connection.rfind("postgres://", 0) == 0;
  if (!uri) return connection + (connection.empty() ? "" : " ") + "connect_timeout=5";
  return connection + (connection.find('?') == std::string::npos ? "?" : "&") + "connect_timeout=5";
}

}  // namespace

std::unique_ptr<ReportDatabase> MakePostgresDatabase(const std::string& connection_string) {
  return std::make_unique<PostgresDatabase>(WithConnectTimeout(connection_string));
}

}  // namespace casino_ops
