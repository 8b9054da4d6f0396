/*
 * Works out where libpulse would look for its cookie and whether any of those files exists.
 * pulseCookieFiles takes the environment and the password-database home as functions, so tests can
 * supply both.
 */
#include "platform/linux/backend/pulse_cookie.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

namespace orlimbo {
namespace {

// Uses a 16384-byte buffer. A failed lookup, a missing entry or a null directory yields an empty
// home, which drops every home-based path.
std::string homeFromPasswordDatabase() {
  passwd entry{};
  passwd* found = nullptr;
  std::vector<char> buffer(16384);
  if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr ||
      found->pw_dir == nullptr) {
    return {};
  }
  return found->pw_dir;
}

bool nonEmpty(const char* value) { return value != nullptr && *value != '\0'; }

}  // namespace

// Files are returned in order: PULSE_COOKIE, then XDG_CONFIG_HOME or the home's .config, then
// ~/.pulse-cookie. Empty variables count as unset.
std::vector<std::string> pulseCookieFiles(const std::function<const char*(const char*)>& variable,
                                          const std::function<std::string()>& passwordHome) {
  std::vector<std::string> files;
  if (const char* named = variable("PULSE_COOKIE"); nonEmpty(named)) files.push_back(named);
  const char* homeVariable = variable("HOME");
  // The password database is asked only when HOME is unset or empty.
  std::string home = nonEmpty(homeVariable) ? homeVariable : passwordHome();
  const char* configHome = variable("XDG_CONFIG_HOME");
  if (nonEmpty(configHome)) {
    files.push_back(std::string(configHome) + "/pulse/cookie");
  } else if (!home.empty()) {
    files.push_back(home + "/.config/pulse/cookie");
  }
  if (!home.empty()) files.push_back(home + "/.pulse-cookie");
  return files;
}

bool pulseWouldCreateCookie() {
  for (const std::string& file : pulseCookieFiles(std::getenv, homeFromPasswordDatabase)) {
    struct stat status {};
    // Any existing file, even an unreadable one, means libpulse would not create a cookie.
    if (stat(file.c_str(), &status) == 0) return false;
  }
  return true;
}

}  // namespace orlimbo
