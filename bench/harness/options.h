#pragma once

// The command line every benchmark takes: the scale, the runs, the variants
// to run, and a program's own values.

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace bench {

struct Options {
  bool small = false;      // --scale=small: tiny sizes, only to keep the programs working
  int repeat = 0;          // --repeat=N; 0 takes the program's default for the scale
  std::vector<std::string> only;  // --only=NAME[,NAME...]: run these variants alone (for profiling)
  // --child=NAME: this process is the one a parent started to run that
  // variant (see RunVariantProcess).
  std::optional<std::string> child;
  // A program's own --NAME=VALUE options, by name.
  std::map<std::string, std::string, std::less<>> values;

  bool Runs(std::string_view variant) const;
  std::optional<std::string> Value(std::string_view name) const;
};

// Parses --scale=small|full, --repeat=N, --only=NAME[,NAME...], --child=NAME
// and --NAME=VALUE for each of the program's own value_names. Prints usage and
// exits with status 2 on anything else.
Options ParseOptions(int argc, char** argv, std::string_view variants,
                     const std::vector<std::string_view>& value_names = {});

}  // namespace bench
