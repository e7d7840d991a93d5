// `casino-ops check <folder or http(s)://base-url>`
#include <iostream>
#include <memory>

#include "cdn_check.h"
#include "commands.h"

namespace casino_ops {

int RunCheck(const std::string& location, bool quiet, std::ostream& out, std::ostream& err) {
  std::string error;
  std::unique_ptr<TreeSource> source = MakeTreeSource(location, &error);
  if (!source) {
    err << "casino-ops check: " << error << "\n";
    return 2;
  }
  const CheckResult result = CheckCdnTree(*source);
  for (const std::string& problem : result.problems) err << "problem: " << problem << "\n";
  if (!result.ok()) {
    err << "casino-ops check: " << result.problems.size() << " problem(s) in " << source->Describe()
        << "; installers would not install everything\n";
    return 1;
  }
  if (!quiet) {
    out << "casino-ops check: " << source->Describe() << ": " << result.packages << " packages, "
        << result.files << " files; an installer would install everything\n";
  }
  return 0;
}

void AddCheckCommand(CLI::App& app) {
  auto location = std::make_shared<std::string>();
  CLI::App* check = app.add_subcommand(
      "check",
      "Read a published CDN tree as an installer would and name every problem (exit 0 only "
      "when an installer would install everything)");
  check->add_option("tree", *location, "The CDN tree: a folder or an http(s):// base URL")
      ->required();
  check->callback([location]() {
    const int result = RunCheck(*location, false, std::cout, std::cerr);
    if (result != 0) throw CLI::RuntimeError(result);
  });
}

}  // namespace casino_ops
