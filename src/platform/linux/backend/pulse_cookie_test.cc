/*
 * Runs pulseCookieFiles against fixed environments and password-database homes. Each case checks
 * both the list of files, in order, and whether the home lookup was made.
 */
#include "platform/linux/backend/pulse_cookie.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace orlimbo {
namespace {

struct CookieCase {
  const char* name;
  std::map<std::string, std::string> environment;
  std::string passwordHome;
  std::vector<std::string> files;
  // When true, the home lookup must be made exactly once; when false, never.
  bool asksPasswordDatabase;
};

// With HOME at /h, the database home /p never shows up. With no home from either source, the list
// is empty.
const CookieCase kCookieCases[] = {
    {"Home", {{"HOME", "/h"}}, "/p", {"/h/.config/pulse/cookie", "/h/.pulse-cookie"}, false},
    {"ConfigHome",
     {{"HOME", "/h"}, {"XDG_CONFIG_HOME", "/c"}},
     "/p",
     {"/c/pulse/cookie", "/h/.pulse-cookie"},
     false},
    {"NamedFirst",
     {{"HOME", "/h"}, {"PULSE_COOKIE", "/k"}},
     "/p",
     {"/k", "/h/.config/pulse/cookie", "/h/.pulse-cookie"},
     false},
    {"NoHomeVariable", {}, "/p", {"/p/.config/pulse/cookie", "/p/.pulse-cookie"}, true},
    {"EmptyVariablesCountAsUnset",
     {{"HOME", ""}, {"XDG_CONFIG_HOME", ""}, {"PULSE_COOKIE", ""}},
     "/p",
     {"/p/.config/pulse/cookie", "/p/.pulse-cookie"},
     true},
    {"NoHomeAtAll", {}, "", {}, true},
};

class PulseCookieTest : public testing::TestWithParam<CookieCase> {};

TEST_P(PulseCookieTest, LooksWhereLibpulseLooks) {
  const CookieCase& c = GetParam();
  // Mimics getenv: absent names give null, and empty strings stay empty, so nonEmpty's check gets
  // tested.
  auto variable = [&](const char* name) -> const char* {
    auto found = c.environment.find(name);
    return found != c.environment.end() ? found->second.c_str() : nullptr;
  };
  int asked = 0;
  // Counts its calls so the test can tell whether the database was asked.
  auto passwordHome = [&] {
    ++asked;
    return c.passwordHome;
  };
  EXPECT_EQ(pulseCookieFiles(variable, passwordHome), c.files);
  EXPECT_EQ(asked, c.asksPasswordDatabase ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(Cookie, PulseCookieTest, testing::ValuesIn(kCookieCases),
                         [](const auto& test) { return std::string(test.param.name); });

}  // namespace
}  // namespace orlimbo
