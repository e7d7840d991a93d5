// A private PostgreSQL server for tests: a new cluster in a temporary folder,
// listening only on a Unix socket in that folder (no TCP port), started and
// stopped by the test. initdb refuses to run as root, so under root the
// cluster belongs to the unprivileged user "nobody". Every wait is bounded
// (pg_ctl -t).
#pragma once

#include <glob.h>
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace casino_ops {

class PostgresServer {
 public:
  PostgresServer() {
    glob_t found{};
    if (glob("/usr/lib/postgresql/*/bin/initdb", 0, nullptr, &found) == 0 && found.gl_pathc > 0) {
      bin_ = std::filesystem::path(found.gl_pathv[found.gl_pathc - 1]).parent_path().string();
    }
    globfree(&found);
    if (bin_.empty()) return;
    char folder[] = "/tmp/postgres-test.XXXXXX";
    if (mkdtemp(folder) == nullptr) return;
    folder_ = folder;
    if (geteuid() == 0) {
      const passwd* nobody = getpwnam("nobody");
      if (nobody == nullptr || chown(folder_.c_str(), nobody->pw_uid, nobody->pw_gid) != 0) return;
      as_user_ = "runuser -u nobody -- ";
    }
    available_ = Run(bin_ + "/initdb -D " + folder_ + "/data -A trust -U postgres -E UTF8");
  }
  ~PostgresServer() {
    Stop();
    if (!folder_.empty()) std::filesystem::remove_all(folder_);
  }

  // True when the cluster was made (PostgreSQL installed, initdb worked).
  bool available() const { return available_; }

  bool Start() {
    return available_ &&
           Run(bin_ + "/pg_ctl -D " + folder_ + "/data -w -t 30 -l " + folder_ +
               "/server.log -o \"-k " + folder_ + " -c listen_addresses='' -F\" start");
  }
  bool Stop() {
    return available_ && Run(bin_ + "/pg_ctl -D " + folder_ + "/data -w -t 30 -m fast stop");
  }

  // A libpq connection string to the server's database "postgres".
  std::string ConnectionString() const {
    return "host=" + folder_ + " dbname=postgres user=postgres connect_timeout=5";
  }

 private:
  bool Run(const std::string& command) const {
    const std::string line = "cd / && " + as_user_ + command + " >>" + folder_ + "/ctl.log 2>&1";
    return std::system(line.c_str()) == 0;
  }

  std::string bin_;
  std::string folder_;
  std::string as_user_;
  bool available_ = false;
};

}  // namespace casino_ops
