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
};

const CookieCase kCookieCases[] = {
    {"Home", {{"HOME", "/h"}}, "/p", {"/h/.config/pulse/cookie", "/h/.pulse-cookie"}},
    {"ConfigHome",
     {{"HOME", "/h"}, {"XDG_CONFIG_HOME", "/c"}},
     "/p",
     {"/c/pulse/cookie", "/h/.pulse-cookie"}},
    {"NamedFirst",
     {{"HOME", "/h"}, {"PULSE_COOKIE", "/k"}},
     "/p",
     {"/k", "/h/.config/pulse/cookie", "/h/.pulse-cookie"}},
    {"NoHomeVariable", {}, "/p", {"/p/.config/pulse/cookie", "/p/.pulse-cookie"}},
    {"EmptyVariablesCountAsUnset",
     {{"HOME", ""}, {"XDG_CONFIG_HOME", ""}, {"PULSE_COOKIE", ""}},
     "/p",
     {"/p/.config/pulse/cookie", "/p/.pulse-cookie"}},
    {"NoHomeAtAll", {}, "", {}},
};

class PulseCookieTest : public testing::TestWithParam<CookieCase> {};

TEST_P(PulseCookieTest, LooksWhereLibpulseLooks) {
  const CookieCase& c = GetParam();
  auto variable = [&](const char* name) -> const char* {
    auto found = c.environment.find(name);
    return found != c.environment.end() ? found->second.c_str() : nullptr;
  };
  EXPECT_EQ(pulseCookieFiles(variable, c.passwordHome), c.files);
}

INSTANTIATE_TEST_SUITE_P(Cookie, PulseCookieTest, testing::ValuesIn(kCookieCases),
                         [](const auto& test) { return std::string(test.param.name); });

}  // namespace
}  // namespace orlimbo
