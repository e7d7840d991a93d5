// `casino-ops check`: reads a published CDN tree the way an installer does and
// names every problem that would keep an installer from installing everything.
//
// What is checked, in the installer's order (cdn/ readers, unzip/ reader):
//   1. package_list.ini.zip is a zip archive that unpacks to package_list.ini;
//      package_list.ini.crc exists and its protected CRC matches that file;
//   2. the list's package sections: numbered without gaps, package_count
//      agreeing, names usable as folder names, no name twice;
//   3. per package P with remote folder R:
//      - every package its `require` names is in the list;
//      - R/installed/P.ini.zip unpacks to P.ini, a manifest the installer
//        loads, whose package_version and total_size agree with the list and
//        whose total_size is the sum of its file sizes;
//      - every file entry: local_file stays inside the install folder;
//        R/remote_file exists (an archive for a name ending in ".zip" unpacks
//        to the local file's name) and its unpacked size and CRC match the
//        entry;
//      - P.zip (the whole-archive road): its size and CRC match zipped_size and
//        crc of the list, and it unpacks.
//   4. with public keys (an installer built with a content key): the list's
//      package_list.ini.sig is a valid signature of package_list.ini, and every
//      package, assembled from its files as the installer stages it, passes the
//      installer's check of its signed statement (packages/staged_package_check.h).
// Every problem is one line naming the file and what is wrong; the check goes on
// after a problem wherever the rest can still be read.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "packages/package_statement.h"

namespace casino_ops {

// How a fetch ended: the file, no such file, or no answer from the location at all.
enum class FetchOutcome { kFetched, kMissing, kUnreachable };

// Where the tree's files come from: a folder or an http(s):// base URL.
class TreeSource {
 public:
  virtual ~TreeSource() = default;
  // Makes the file at `url_path` (relative, '/'-separated, URL-encoded as the
  // tree's lists write it) available at *local_path, using `scratch` (a path
  // inside the check's work folder) when it has to be copied. *why says what
  // went wrong when the outcome is not kFetched.
  virtual FetchOutcome Fetch(const std::string& url_path, const std::string& scratch,
                             std::string* local_path, std::string* why) = 0;
  // For messages: the folder or base URL.
  virtual std::string Describe() const = 0;
};

// `location`: a folder, or a base URL starting with http:// or https://. Null with
// *error when the location cannot be used.
std::unique_ptr<TreeSource> MakeTreeSource(const std::string& location, std::string* error);

struct CheckOptions {
  // The keys of a signed installer; empty: signatures are not checked (an
  // installer without a content key checks none).
  std::vector<PackageManagement::PublicKey> keys;
  // Called as the check moves on: the package being checked (1-based), the
  // number of packages and the files checked so far. May be empty.
  std::function<void(int package, int packages, int files)> progress;
};

struct CheckResult {
  std::vector<std::string> problems;
  int packages = 0;          // package sections read
  int files = 0;             // file entries checked
  bool unreachable = false;  // the location gave no answer: nothing could be checked
  bool ok() const { return problems.empty(); }
};

// Checks the tree at `source`, using a private temporary work folder.
CheckResult CheckCdnTree(TreeSource& source, const CheckOptions& options = CheckOptions());

}  // namespace casino_ops
