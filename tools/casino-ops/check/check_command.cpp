// `casino-ops check <folder or http(s)://base-url> [--public-key <keys or key file>]`

#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>

#include "cdn_check.h"
#include "commands.h"
#include "terminal_progress.h"

namespace casino_ops {
namespace {

// The keys of --public-key: the build setting's text (one or two keys of 64 hex
// digits), or a file holding it, such as keygen's K.pub. False with *error when
// neither gives a key.
bool ReadPublicKeys(const std::string& value, std::vector<PackageManagement::PublicKey>* keys,
                    std::string* error) {
  std::string text = value;
  // The value is first parsed as key text, and a file of that name is opened only when this gives
  // no key. A parse that succeeds with an empty list counts as a failure too, so an empty key file
  // ends in the error below instead of a check that silently leaves signatures out.
  if (!PackageManagement::ParsePublicKeys(text, keys) || keys->empty()) {
    std::ifstream file(value);
    std::ostringstream contents;
    if (file) contents << file.rdbuf();
    text = contents.str();
    if (!file || !PackageManagement::ParsePublicKeys(text, keys) || keys->empty()) {
      *error = "--public-key " + value +
               ": neither one or two public keys of 64 hex digits nor a file holding them";
      return false;
    }
  }
  return true;
}

}  // namespace

// The three exit codes are decided in a fixed order: 2 for a location that cannot be opened or
// gives no answer, then 1 for problems, then 0. Problems go to err even when quiet is set; quiet
// holds back only the progress line and the closing summary.
int RunCheck(const std::string& location, const std::vector<PackageManagement::PublicKey>& keys,
             bool quiet, std::ostream& out, std::ostream& err) {
  std::string error;
  std::unique_ptr<TreeSource> source = MakeTreeSource(location, &error);
  if (!source) {
    err << "casino-ops check: " << error << "\n";
    return 2;
  }
  CheckOptions options;
  // Comparing addresses tells whether err is the process's own standard error; a caller that
  // passes another stream gets no progress display mixed into it.
  options.keys = keys;
  // Progress on a terminal only: one line, rewritten in place.
  TerminalProgress progress(!quiet && &err == &std::cerr);
  if (progress.on()) {
    // The callback refers to progress on this stack frame, so it must not be called after RunCheck
    // returns.
    options.progress = [&progress](int package, int packages, int files) {
      progress.Show("checking package " + std::to_string(package) + " of " +
                    std::to_string(packages) + ", " + std::to_string(files) + " files checked");
    };
  }
  const CheckResult result = CheckCdnTree(*source, options);
  // The progress line is wiped before anything else is printed, or the first message would
  // continue on the same terminal line.
  progress.Clear();
  // This test has to come before ok(): an unreachable location may also have recorded a problem,
  // and would otherwise end as 1, a faulty tree, instead of 2.
  if (result.unreachable) {
    err << "casino-ops check: " << source->Describe() << " cannot be read: "
        << (result.problems.empty() ? std::string("no answer") : result.problems.front()) << "\n";
    return 2;
  }
  for (const std::string& problem : result.problems) err << "problem: " << problem << "\n";
  if (!result.ok()) {
    err << "casino-ops check: " << result.problems.size() << " problem(s) in " << source->Describe()
        << "; installers would not install everything\n";
    return 1;
  }
  if (!quiet) {
    out << "casino-ops check: " << source->Describe() << ": " << result.packages << " packages, "
        << result.files << " files" << (keys.empty() ? "" : ", signatures valid")
        << "; an installer would install everything\n";
  }
  return 0;
}

void AddCheckCommand(CLI::App& app) {
  // The callback runs during parsing, after this function has returned. CLI11 writes into these
  // strings through references, and the copies of the shared pointers in the callback keep them
  // alive until then.
  auto location = std::make_shared<std::string>();
  auto public_key = std::make_shared<std::string>();
  CLI::App* check = app.add_subcommand(
      "check",
      "Read a published CDN tree as an installer would and name every problem (exit 0 only "
      "when an installer would install everything, 1 with problems, 2 when the tree cannot be "
      "read)");
  check->add_option("tree", *location, "The CDN tree: a folder or an http(s):// base URL")
      ->required();
  check->add_option("--public-key", *public_key,
                    "Check as an installer built with these content keys would: the build "
                    "setting's text (one or two keys of 64 hex digits) or a file holding it "
                    "(keygen's K.pub); the list's signature and every package's signed "
                    "statement must hold");
  check->callback([location, public_key]() {
    std::vector<PackageManagement::PublicKey> keys;
    std::string error;
    // Without the option the key list stays empty, which RunCheck takes as a check without
    // signatures.
    if (!public_key->empty() && !ReadPublicKeys(*public_key, &keys, &error)) {
      std::cerr << "casino-ops check: " << error << "\n";
      throw CLI::RuntimeError(2);
    }
    const int result = RunCheck(*location, keys, false, std::cout, std::cerr);
    // A callback cannot return a value, so a nonzero result travels as an exception that main
    // turns into the exit code.
    if (result != 0) throw CLI::RuntimeError(result);
  });
}

}  // namespace casino_ops
