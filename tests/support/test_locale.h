#pragma once

#include <optional>
#include <string>

namespace testing_support {

// Puts the whole process (LC_ALL) under a locale such as "fr_FR.UTF-8" for as
// long as it lives, as a program started under that locale would be, with
// the system's messages in its language. A locale that the system lacks is
// compiled with localedef from the system's locale sources into the build
// tree, once. Problem() says what is missing where that cannot be done.
class ScopedLocale {
 public:
  explicit ScopedLocale(const std::string& name);
  ~ScopedLocale();
  ScopedLocale(const ScopedLocale&) = delete;
  ScopedLocale& operator=(const ScopedLocale&) = delete;

  // Empty when the locale is in force.
  const std::string& Problem() const { return problem_; }

 private:
  std::string problem_;
  std::string saved_locale_;
  std::optional<std::string> saved_locpath_;
  std::optional<std::string> saved_language_;
};

}  // namespace testing_support
