/*
 * Switches the whole process to a locale for a scope. The constructor saves LC_ALL, LOCPATH and
 * LANGUAGE, and the destructor restores them, including after a failure. The constructor first
 * requires the C library's message catalog for the language and then tries the locale as
 * installed. Failing that, it compiles the locale with localedef into TEST_LOCALE_DIR, points
 * LOCPATH there and tries again. Every failure is reported as text in problem_ instead of being
 * thrown.
 */
#include "tests/support/test_locale.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <vector>

extern char** environ;

namespace testing_support {
namespace {

namespace fs = std::filesystem;

// Copies the value so that later setenv or unsetenv calls cannot change what was saved.
std::optional<std::string> Getenv(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? std::optional<std::string>(value) : std::nullopt;
}

void Restore(const char* name, const std::optional<std::string>& value) {
  if (value) {
    ::setenv(name, value->c_str(), 1);
  } else {
    ::unsetenv(name);
  }
}

// Runs localedef; returns its exit status, or -1 when it could not run.
int RunLocaledef(const std::string& source, const std::string& charmap, const std::string& output) {
  std::vector<std::string> args = {"localedef", "-i", source, "-f", charmap, output};
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  pid_t child = -1;
  // posix_spawnp looks up localedef on PATH, and the child gets this process's environment.
  if (::posix_spawnp(&child, "localedef", nullptr, nullptr, argv.data(), environ) != 0) return -1;
  int status = 0;
  // Retries when interrupted by a signal. Any other wait error, or a child killed by a signal,
  // gives -1.
  while (::waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Compiles "<language>_<territory>.<charmap>" into dir unless it is there.
// Tests running at once each compile into a folder of their own and the
// first to finish puts its result in place.
std::string Generate(const std::string& name, const fs::path& dir) {
  const fs::path target = dir / name;
  // An LC_CTYPE file is taken as the sign that the locale is already compiled.
  if (fs::exists(target / "LC_CTYPE")) return "";
  const auto dot = name.find('.');
  if (dot == std::string::npos) return "no character set in the locale's name " + name;
  const std::string source = name.substr(0, dot);
  if (!fs::exists(fs::path("/usr/share/i18n/locales") / source)) {
    return "the locale sources for " + source + " are missing (Debian package locales)";
  }
  std::error_code ignored;
  // The scratch folder is named by pid, so test processes running at once never write into the
  // same one. A rename onto a target that another process already filled fails and is ignored.
  const fs::path scratch = dir / ("tmp-" + std::to_string(::getpid()));
  fs::create_directories(scratch, ignored);
  const int status = RunLocaledef(source, name.substr(dot + 1), (scratch / name).string());
  if (fs::exists(scratch / name / "LC_CTYPE")) fs::rename(scratch / name, target, ignored);
  fs::remove_all(scratch, ignored);
  // Checks the target rather than the exit status, so a copy compiled by another process counts as
  // success.
  if (!fs::exists(target / "LC_CTYPE")) {
    return "localedef could not compile " + name + " (exit status " + std::to_string(status) + ")";
  }
  return "";
}

}  // namespace

// setlocale's returned string is copied before the locale changes, since later calls may overwrite
// it.
ScopedLocale::ScopedLocale(const std::string& name)
    : saved_locale_(std::setlocale(LC_ALL, nullptr)),
      saved_locpath_(Getenv("LOCPATH")),
      saved_language_(Getenv("LANGUAGE")) {
  // LANGUAGE would pick the messages' language over the locale's.
  ::unsetenv("LANGUAGE");
  // For "fr_FR.UTF-8" this gives "fr".
  const std::string language = name.substr(0, name.find('_'));
  if (!fs::exists(fs::path("/usr/share/locale") / language / "LC_MESSAGES" / "libc.mo")) {
    problem_ = "the C library's messages in " + language + " are missing (Debian package libc-l10n)";
    return;
  }
  // An installed locale loads without any compiling.
  if (std::setlocale(LC_ALL, name.c_str()) != nullptr) return;
  const fs::path dir = TEST_LOCALE_DIR;
  std::error_code error;
  fs::create_directories(dir, error);
  problem_ = error ? "cannot create " + dir.string() : Generate(name, dir);
  if (!problem_.empty()) return;
  ::setenv("LOCPATH", dir.c_str(), 1);
  // LOCPATH makes the C library look for locales in dir first.
  if (std::setlocale(LC_ALL, name.c_str()) == nullptr) problem_ = "the compiled locale " + name + " does not load";
}

ScopedLocale::~ScopedLocale() {
  Restore("LOCPATH", saved_locpath_);
  Restore("LANGUAGE", saved_language_);
  std::setlocale(LC_ALL, saved_locale_.c_str());
}

}  // namespace testing_support
