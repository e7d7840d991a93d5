// Records a benchmark figure for the summary table that scripts/bench prints at
// the end of its run: one tab-separated line (what, value, target, met or MISSED)
// appended to the file named by BENCH_FIGURES. Nothing when that is unset.
#ifndef BENCH_BENCH_FIGURES_H_
#define BENCH_BENCH_FIGURES_H_

#include <cstdio>
#include <cstdlib>
#include <string>

namespace bench_figures {

inline void Record(const std::string& what, const std::string& value,
                   const std::string& target = "-", const std::string& verdict = "-") {
  const char* path = std::getenv("BENCH_FIGURES");
  if (path == nullptr || *path == '\0') return;
  if (FILE* file = std::fopen(path, "a")) {
    std::fprintf(file, "%s\t%s\t%s\t%s\n", what.c_str(), value.c_str(), target.c_str(),
                 verdict.c_str());
    std::fclose(file);
  }
}

inline std::string Number(double value, int decimals) {
  char text[64];
  std::snprintf(text, sizeof(text), "%.*f", decimals, value);
  return text;
}

}  // namespace bench_figures

#endif  // BENCH_BENCH_FIGURES_H_
