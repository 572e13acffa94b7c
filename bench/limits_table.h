// SPDX-License-Identifier: MIT
// How a benchmark that measures its figures beside their limits in the same
// run reports them: a row a figure (what was measured, its limit, the ratio,
// the goal, whether it was met), printed as one table.
#pragma once

#include <cstdio>
#include <exception>
#include <string>
#include <vector>

namespace fossilkit::bench {

struct LimitRow {
  std::string figure;
  std::string limit;
  std::string ratio_text;
  std::string goal;
  bool met;
};

inline std::string Format(const char* format, double v) {
  char text[64];
  std::snprintf(text, sizeof text, format, v);
  return text;
}

inline void PrintLimitTable(const std::vector<LimitRow>& rows) {
  std::printf("\n| figure | limit in the same run | ratio | goal | met |\n|---|---|---|---|---|\n");
  for (const LimitRow& r : rows) {
    std::printf("| %s | %s | %s | %s | %s |\n", r.figure.c_str(), r.limit.c_str(),
                r.ratio_text.c_str(), r.goal.c_str(), r.met ? "yes" : "no");
  }
}

// `run`'s status, or 1 with the cause on standard error, named after the
// benchmark.
inline int ReportingFailure(const char* name, int (*run)()) {
  try {
    return run();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s: %s\n", name, e.what());
    return 1;
  }
}

}  // namespace fossilkit::bench
