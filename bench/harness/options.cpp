/*
 * Parses a benchmark's command line into Options in one pass over argv, splitting each argument at
 * its first '=' into a name and a value. Anything not recognized goes to Usage, which prints the
 * forms and exits with status 2. For scale, repeat, child and each program value, a later argument
 * replaces an earlier one, while --only appends.
 */
#include "bench/harness/options.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <iostream>

namespace bench {
namespace {

[[noreturn]] void Usage(const char* program, std::string_view variants) {
  std::cerr << "usage: " << program << " [--scale=small|full] [--repeat=N] [--only=NAME[,NAME...]]\n"
            << "variants: " << variants << "\n";
  std::exit(2);
}

}  // namespace

Options ParseOptions(int argc, char** argv, std::string_view variants,
                     const std::vector<std::string_view>& value_names) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg(argv[i]);
    const std::size_t equals = arg.find('=');
    const std::string_view name = arg.substr(0, equals);
    const std::string_view value = equals == std::string_view::npos ? std::string_view() : arg.substr(equals + 1);
    if (arg == "--scale=small") {
      options.small = true;
    } else if (arg == "--scale=full") {
      options.small = false;
    } else if (name == "--repeat") {
      // from_chars must consume the whole value and give at least 1, so "--repeat=3x",
      // "--repeat=0" and an empty value all end in usage.
      const auto result = std::from_chars(value.data(), value.data() + value.size(), options.repeat);
      if (result.ec != std::errc() || result.ptr != value.data() + value.size() || options.repeat < 1) {
        Usage(argv[0], variants);
      }
    } else if (name == "--only") {
      std::string_view names = value;
      while (!names.empty()) {
        // Names are split at commas: "a,b" adds "a" and "b", and a trailing comma adds nothing
        // more.
        const std::size_t comma = std::min(names.find(','), names.size());
        options.only.emplace_back(names.substr(0, comma));
        names.remove_prefix(std::min(comma + 1, names.size()));
      }
    } else if (name == "--child" && !value.empty()) {
      // An empty --child= is not taken here. It falls to the branches below, and so to usage
      // unless child is one of value_names.
      options.child = std::string(value);
    } else if (equals != std::string_view::npos && name.starts_with("--") &&
               std::find(value_names.begin(), value_names.end(), name.substr(2)) != value_names.end()) {
      // The leading dashes are dropped from the key. The '=' is required, so a bare --NAME ends in
      // usage.
      options.values[std::string(name.substr(2))] = std::string(value);
    } else {
      Usage(argv[0], variants);
    }
  }
  return options;
}

bool Options::Runs(std::string_view variant) const {
  // An empty only list means every variant runs.
  return only.empty() || std::find(only.begin(), only.end(), variant) != only.end();
}

std::optional<std::string> Options::Value(std::string_view name) const {
  const auto it = values.find(name);
  if (it == values.end()) return std::nullopt;
  return it->second;
}

}  // namespace bench
