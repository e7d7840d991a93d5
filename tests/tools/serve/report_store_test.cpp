// The report store: the spool format, SQLite and PostgreSQL databases, and that a
// database that is away loses no report.
#include "report_store.h"

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <set>

#include "postgres_server.h"
#include "report_receiver.h"
#include "serve_process.h"
#include "serve_test_support.h"

namespace casino_ops {
namespace {

namespace fs = std::filesystem;

FailureReport Report(const std::string& state, const std::string& day = "2026-12-15") {
  return {NewReportId(), day + "T08:00:00Z", "10.0.0.1", "Demo Casino", state, "", "test:1"};
}

// Waits up to 10 s for the store's queue to empty.
bool Drained(const ReportStore& store) {
  for (int i = 0; i < 1000 && store.Pending() > 0; ++i) usleep(10000);
  return store.Pending() == 0;
}

class ReportStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char folder[] = "/tmp/report-store-test.XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    folder_ = folder;
  }
  void TearDown() override { fs::remove_all(folder_); }
  std::string folder_;
};

// Proves the spool line format: a round trip, and lines that are not records refused.
TEST_F(ReportStoreTest, SpoolLines) {
  const FailureReport report = Report("DOWNLOADING_PACKAGES");
  FailureReport back;
  ASSERT_TRUE(ParseSpoolLine(SpoolLine(report), &back));
  EXPECT_EQ(SpoolLine(back), SpoolLine(report));
  const char* refused[] = {"", "abc", "short\ta\tb\tc\td\te\tf",
                           "0123456789abcdef0123456789abcdef\ta\tb\tc\td\te",
                           "0123456789abcdef0123456789abcdef\ta\tb\tc\td\te\tf\tg"};
  for (const char* line : refused) EXPECT_FALSE(ParseSpoolLine(line, &back)) << line;
}

// Proves that SQLite answers the dashboard's questions: per day and state, most common
// states, latest first, the total; and that storing a spooled report twice keeps one.
TEST_F(ReportStoreTest, SqliteQueries) {
  ReportStore store(MakeSqliteDatabase(folder_ + "/r.sqlite"), folder_ + "/spool", 20);
  std::string error;
  ASSERT_TRUE(store.Start(&error)) << error;
  const FailureReport twice = Report("DOWNLOADING_PACKAGES", "2026-12-14");
  ASSERT_TRUE(store.Add(twice));
  ASSERT_TRUE(store.Add(twice));
  ASSERT_TRUE(store.Add(Report("DOWNLOADING_PACKAGES")));
  ASSERT_TRUE(store.Add(Report("DOWNLOADING_PACKAGES")));
  ASSERT_TRUE(store.Add(Report("DOWNLOADING_CASINO_INFO")));
  ASSERT_TRUE(Drained(store));
  int64_t total = 0;
  ASSERT_TRUE(store.Count(&total, &error)) << error;
  EXPECT_EQ(total, 4);
  std::vector<DayStateCount> days;
  ASSERT_TRUE(store.CountByDay("2026-12-14", &days, &error)) << error;
  ASSERT_EQ(days.size(), 3u);
  EXPECT_EQ(days[0].day + " " + days[0].state + " " + std::to_string(days[0].count),
            "2026-12-14 DOWNLOADING_PACKAGES 1");
  EXPECT_EQ(days[2].day + " " + days[2].state + " " + std::to_string(days[2].count),
            "2026-12-15 DOWNLOADING_PACKAGES 2");
  std::vector<StateCount> top;
  ASSERT_TRUE(store.TopStates(1, &top, &error)) << error;
  ASSERT_EQ(top.size(), 1u);
  EXPECT_EQ(top[0].state, "DOWNLOADING_PACKAGES");
  EXPECT_EQ(top[0].count, 3);
  std::vector<FailureReport> latest;
  ASSERT_TRUE(store.Latest(10, &latest, &error)) << error;
  ASSERT_EQ(latest.size(), 4u);
  EXPECT_EQ(latest.back().id, twice.id);
}

// Proves that reports arriving while the database cannot be opened wait in the spool,
// survive a restart of the store, and are stored once the database is there.
TEST_F(ReportStoreTest, DatabaseAwayLosesNothing) {
  const std::string database = folder_ + "/later/r.sqlite";  // its folder does not exist yet
  {
    ReportStore store(MakeSqliteDatabase(database), folder_ + "/spool", 20);
    std::string error;
    ASSERT_TRUE(store.Start(&error)) << error;
    ASSERT_TRUE(store.Add(Report("A")));
    ASSERT_TRUE(store.Add(Report("B")));
    // Once an attempt has failed, both are still waiting.
    for (int i = 0; i < 1000 && store.LastError().empty(); ++i) usleep(10000);
    EXPECT_NE(store.LastError(), "");
    EXPECT_EQ(store.Pending(), 2u);
  }  // stopped with both still spooled
  fs::create_directories(folder_ + "/later");
  ReportStore store(MakeSqliteDatabase(database), folder_ + "/spool", 20);
  std::string error;
  ASSERT_TRUE(store.Start(&error)) << error;
  ASSERT_TRUE(store.Add(Report("C")));
  ASSERT_TRUE(Drained(store));
  int64_t total = 0;
  ASSERT_TRUE(store.Count(&total, &error)) << error;
  EXPECT_EQ(total, 3);
  EXPECT_EQ(fs::file_size(folder_ + "/spool"), 0u);
}

// A SQLite database that refuses, for its content, every report whose state is
// "POISON", and whose insert of a report with state "SLOW" waits until the test
// opens its gate (at most 10 s).
struct Gate {
  std::mutex mutex;
  std::condition_variable changed;
  bool entered = false;
  bool open = false;
};

class FakeDatabase : public ReportDatabase {
 public:
  explicit FakeDatabase(const std::string& path, std::shared_ptr<Gate> gate = nullptr)
      : path_(path), sqlite_(MakeSqliteDatabase(path)), gate_(std::move(gate)) {}
  bool Open(std::string* error) override { return sqlite_->Open(error); }
  InsertResult Insert(const FailureReport& report, std::string* error) override {
    if (report.state == "POISON") {
      *error = "invalid byte sequence";
      return InsertResult::kRefused;
    }
    if (report.state == "SLOW" && gate_ != nullptr) {
      std::unique_lock<std::mutex> lock(gate_->mutex);
      gate_->entered = true;
      gate_->changed.notify_all();
      gate_->changed.wait_for(lock, std::chrono::seconds(10), [this] { return gate_->open; });
    }
    return sqlite_->Insert(report, error);
  }
  bool CountByDay(const std::string& first_day, std::vector<DayStateCount>* out,
                  std::string* error) override {
    return sqlite_->CountByDay(first_day, out, error);
  }
  bool TopStates(int limit, std::vector<StateCount>* out, std::string* error) override {
    return sqlite_->TopStates(limit, out, error);
  }
  bool Latest(int limit, std::vector<FailureReport>* out, std::string* error) override {
    return sqlite_->Latest(limit, out, error);
  }
  bool Count(int64_t* total, std::string* error) override { return sqlite_->Count(total, error); }
  std::unique_ptr<ReportDatabase> NewConnection() const override {
    return std::make_unique<FakeDatabase>(path_, gate_);
  }

 private:
  std::string path_;
  std::unique_ptr<ReportDatabase> sqlite_;
  std::shared_ptr<Gate> gate_;
};

// Proves that the dashboard's reads are answered while the writer waits for the
// database in the middle of an insert.
TEST_F(ReportStoreTest, ReadsNeverWaitForTheWriter) {
  auto gate = std::make_shared<Gate>();
  ReportStore store(std::make_unique<FakeDatabase>(folder_ + "/r.sqlite", gate), folder_ + "/spool",
                    20);
  std::string error;
  ASSERT_TRUE(store.Start(&error)) << error;
  ASSERT_TRUE(store.Add(Report("A")));
  ASSERT_TRUE(Drained(store));
  ASSERT_TRUE(store.Add(Report("SLOW")));
  {
    std::unique_lock<std::mutex> lock(gate->mutex);
    ASSERT_TRUE(
        gate->changed.wait_for(lock, std::chrono::seconds(10), [&] { return gate->entered; }));
  }
  auto read = std::async(std::launch::async, [&store] {
    int64_t total = -1;
    std::string why;
    std::vector<FailureReport> latest;
    return store.Count(&total, &why) && store.Latest(5, &latest, &why) ? total : -1;
  });
  const bool answered = read.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
  {
    std::lock_guard<std::mutex> lock(gate->mutex);
    gate->open = true;
  }
  gate->changed.notify_all();
  ASSERT_TRUE(answered) << "the read waited for the writer";
  EXPECT_EQ(read.get(), 1);
  ASSERT_TRUE(Drained(store));
}

// Proves that the dashboard's questions are answered from the indexes, not by
// reading the whole table.
TEST_F(ReportStoreTest, DashboardQueriesUseTheIndexes) {
  const std::string path = folder_ + "/r.sqlite";
  auto database = MakeSqliteDatabase(path);
  std::string error;
  ASSERT_TRUE(database->Open(&error)) << error;
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  const std::pair<const char*, const char*> plans[] = {
      {"SELECT substr(received_at, 1, 10) AS day, state, count(*) FROM failure_reports "
       "WHERE received_at >= '2026-12-01' GROUP BY day, state",
       "failure_reports_received_at"},
      {"SELECT state, count(*) AS n FROM failure_reports GROUP BY state", "failure_reports_state"},
  };
  for (const auto& [query, index] : plans) {
    sqlite3_stmt* statement = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, (std::string("EXPLAIN QUERY PLAN ") + query).c_str(), -1,
                                 &statement, nullptr),
              SQLITE_OK);
    std::string plan;
    while (sqlite3_step(statement) == SQLITE_ROW) {
      plan += reinterpret_cast<const char*>(sqlite3_column_text(statement, 3));
      plan += "\n";
    }
    sqlite3_finalize(statement);
    EXPECT_NE(plan.find(index), std::string::npos) << query << "\n" << plan;
  }
  sqlite3_close(db);
}

// Proves that a report the database refuses is set aside with a log line and never
// blocks the reports behind it, and that the set-aside count survives a restart.
TEST_F(ReportStoreTest, RefusedReportIsSetAsideAndNeverBlocks) {
  const std::string spool = folder_ + "/spool";
  const FailureReport poison = Report("POISON");
  std::vector<std::string> logged;
  {
    ReportStore store(std::make_unique<FakeDatabase>(folder_ + "/r.sqlite"), spool, 20);
    store.SetLog([&logged](const std::string& line) { logged.push_back(line); });
    std::string error;
    ASSERT_TRUE(store.Start(&error)) << error;
    ASSERT_TRUE(store.Add(poison));
    ASSERT_TRUE(store.Add(Report("A")));
    ASSERT_TRUE(store.Add(Report("B")));
    ASSERT_TRUE(Drained(store));
    int64_t total = 0;
    ASSERT_TRUE(store.Count(&total, &error)) << error;
    EXPECT_EQ(total, 2);
    EXPECT_EQ(store.DeadLetters(), 1u);
  }
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_NE(logged[0].find(poison.id), std::string::npos) << logged[0];
  EXPECT_NE(logged[0].find("invalid byte sequence"), std::string::npos) << logged[0];
  std::ifstream dead(spool + ".dead");
  std::string line;
  ASSERT_TRUE(std::getline(dead, line));
  EXPECT_EQ(line, SpoolLine(poison));
  EXPECT_EQ(fs::file_size(spool), 0u);
  ReportStore again(std::make_unique<FakeDatabase>(folder_ + "/r.sqlite"), spool, 20);
  std::string error;
  ASSERT_TRUE(again.Start(&error)) << error;
  EXPECT_EQ(again.DeadLetters(), 1u);
}

// Proves that a spool cannot be shared by two running stores.
TEST_F(ReportStoreTest, SpoolIsOneStoresAlone) {
  ReportStore first(MakeSqliteDatabase(folder_ + "/r.sqlite"), folder_ + "/spool", 20);
  ReportStore second(MakeSqliteDatabase(folder_ + "/r.sqlite"), folder_ + "/spool", 20);
  std::string error;
  ASSERT_TRUE(first.Start(&error)) << error;
  EXPECT_FALSE(second.Start(&error));
  EXPECT_NE(error.find("in use"), std::string::npos) << error;
}

std::string InstallerPost(const std::string& state) {
  const std::string body = "casino=Demo+Casino&state=" + state;
  return "POST /downloadfail.asp HTTP/1.1\r\nAccept: */*\r\n"
         "Content-Type: application/x-www-form-urlencoded\nHost: 127.0.0.1\r\n"
         "Content-Length: " +
         std::to_string(body.size()) + "\r\nConnection: Keep-Alive\r\n\r\n" + body;
}

// Posts one report to a serve's receiver and returns the answer's status.
int PostReport(int port, const std::string& state) {
  Client client(port);
  if (!client.connected()) return 0;
  client.Send(InstallerPost(state));
  return client.ReadAnswer().status;
}

// Proves, against a real PostgreSQL server, that two serve instances report into one
// database, and that reports posted while the server is down are stored once it is back.
TEST_F(ReportStoreTest, TwoServeInstancesIntoOnePostgres) {
  PostgresServer postgres;
  if (!postgres.available()) GTEST_SKIP() << "PostgreSQL (initdb) is not installed";
  ASSERT_TRUE(postgres.Start());
  std::vector<std::unique_ptr<ServeProcess>> serves;
  std::vector<int> ports;
  for (int n = 0; n < 2; ++n) {
    const std::string folder = folder_ + "/serve" + std::to_string(n);
    fs::create_directories(folder);
    std::ofstream(folder + "/casino.conf") << "name = Demo Casino\nhelp_port = 0\n";
    serves.push_back(std::make_unique<ServeProcess>(
        std::vector<std::string>{"--config", folder + "/casino.conf", "--no-locator", "--no-cdn",
                                 "--ready-file", folder + "/ready", "--report-postgres",
                                 postgres.ConnectionString(), "--report-retry-ms", "100"},
        folder + "/serve.log"));
    ports.push_back(PortOf(WaitForReady(folder + "/ready"), "report"));
    ASSERT_NE(ports.back(), 0);
  }
  EXPECT_EQ(PostReport(ports[0], "FIRST_INSTANCE"), 200);
  EXPECT_EQ(PostReport(ports[1], "SECOND_INSTANCE"), 200);
  ReportStore reader(MakePostgresDatabase(postgres.ConnectionString()), folder_ + "/reader", 100);
  std::string error;
  int64_t total = 0;
  for (int i = 0; i < 500 && total < 2; ++i) {
    if (!reader.Count(&total, &error)) total = 0;
    usleep(20000);
  }
  EXPECT_EQ(total, 2) << error;

  ASSERT_TRUE(postgres.Stop());
  EXPECT_EQ(PostReport(ports[0], "WHILE_DOWN_1"), 200);
  EXPECT_EQ(PostReport(ports[1], "WHILE_DOWN_2"), 200);
  usleep(300000);  // a few failed attempts
  ASSERT_TRUE(postgres.Start());
  for (int i = 0; i < 500 && total < 4; ++i) {
    if (!reader.Count(&total, &error)) total = 0;
    usleep(20000);
  }
  EXPECT_EQ(total, 4) << error;
  std::vector<StateCount> states;
  ASSERT_TRUE(reader.TopStates(10, &states, &error)) << error;
  std::string names;
  for (const StateCount& state : states) names += state.state + ",";
  for (const char* state : {"FIRST_INSTANCE", "SECOND_INSTANCE", "WHILE_DOWN_1", "WHILE_DOWN_2"}) {
    EXPECT_NE(names.find(state), std::string::npos) << state << " in " << names;
  }
  std::vector<FailureReport> latest;
  ASSERT_TRUE(reader.Latest(10, &latest, &error)) << error;
  std::set<std::string> receivers;
  for (const FailureReport& report : latest) receivers.insert(report.receiver);
  EXPECT_EQ(receivers.size(), 2u);
  for (auto& serve : serves) {
    serve->Signal(SIGTERM);
    EXPECT_EQ(serve->WaitForExit(), 0);
  }
}

// Proves, against a real PostgreSQL server, that bytes that are not UTF-8 never stop
// the storage: a report posted with them is stored escaped, and a spooled line holding
// them raw (as an older receiver wrote) is set aside while the reports behind it are
// stored.
TEST_F(ReportStoreTest, PostgresTakesEveryReportOrSetsItAside) {
  PostgresServer postgres;
  if (!postgres.available()) GTEST_SKIP() << "PostgreSQL (initdb) is not installed";
  ASSERT_TRUE(postgres.Start());
  const std::string spool = folder_ + "/spool";
  FailureReport raw = Report("RAW \xff BYTES");
  {
    std::ofstream lines(spool, std::ios::binary);
    lines << SpoolLine(raw) << '\n' << SpoolLine(Report("AFTER_RAW")) << '\n';
  }
  ReportStore store(MakePostgresDatabase(postgres.ConnectionString()), spool, 50);
  std::string error;
  ASSERT_TRUE(store.Start(&error)) << error;
  ASSERT_TRUE(store.Add(MakeFailureReport("10.0.0.9", "casino=Demo+Casino&state=%FFescaped")));
  ASSERT_TRUE(Drained(store));
  EXPECT_EQ(store.DeadLetters(), 1u) << store.LastError();
  std::vector<StateCount> states;
  ASSERT_TRUE(store.TopStates(10, &states, &error)) << error;
  std::string names;
  for (const StateCount& state : states) names += state.state + ",";
  EXPECT_EQ(names.find("RAW "), std::string::npos) << names;
  EXPECT_NE(names.find("AFTER_RAW"), std::string::npos) << names;
  EXPECT_NE(names.find("\\xFFescaped"), std::string::npos) << names;
}

}  // namespace
}  // namespace casino_ops
