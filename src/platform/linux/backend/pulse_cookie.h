// The PulseAudio cookie, and how a dictation keeps libpulse from writing one.
//
// libpulse looks for the cookie that authenticates it to the server in the
// file PULSE_COOKIE names, then in the user's configuration, and when it
// finds none it makes a new one there (~/.config/pulse/cookie). A helper that
// leaves no state behind must not let it: where no cookie exists, the engine
// hands libpulse a cookie of zeros instead, read from /dev/zero, which is
// worth as much to the server as a new random one.
#ifndef ORLIMBO_PLATFORM_LINUX_BACKEND_PULSE_COOKIE_H_
#define ORLIMBO_PLATFORM_LINUX_BACKEND_PULSE_COOKIE_H_

#include <functional>
#include <string>
#include <vector>

namespace orlimbo {

inline constexpr char kZeroCookieFile[] = "/dev/zero";

// The files libpulse reads a cookie from, in its order, given the process's
// environment as `variable` answers it (null for an unset variable) and the
// user's home directory from the password database as `passwordHome` gives
// it. Like libpulse, this asks the password database (which may be a
// directory server) only when HOME is unset or empty.
std::vector<std::string> pulseCookieFiles(const std::function<const char*(const char*)>& variable,
                                          const std::function<std::string()>& passwordHome);

// Whether libpulse would make a new cookie file in this process.
bool pulseWouldCreateCookie();

}  // namespace orlimbo

#endif  // ORLIMBO_PLATFORM_LINUX_BACKEND_PULSE_COOKIE_H_
