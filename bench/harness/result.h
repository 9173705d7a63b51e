#pragma once

// What a run of a variant ends with. Each program's record is this and its
// own figures: plain data, so that it crosses the pipe from a variant's
// process as it is.

#include <cstdio>
#include <string>

namespace bench {

struct Result {
  bool finished = false;   // the run went to its end
  char problem[240] = {};  // the first thing that went wrong, "" while nothing has

  // Keeps the first problem only.
  void Fail(const std::string& text) {
    if (problem[0] == '\0') std::snprintf(problem, sizeof problem, "%s", text.c_str());
  }
  bool Failed() const { return problem[0] != '\0'; }
  bool Ok() const { return finished && !Failed(); }
};

}  // namespace bench
