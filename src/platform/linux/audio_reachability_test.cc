/*
 * Tests the reachability checks against an environment held in a map instead of the process's own.
 * Real unix sockets from ListeningSocket and client.conf files are placed in the test temp
 * directory. Byte-edited copies of the built backend module stand for foreign or wrong-type files.
 * Each table case drives one function and names itself in the failure output.
 */
#include "platform/linux/audio_reachability.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <map>

#include "listening_socket.h"

namespace orlimbo {
namespace {

using Environment = std::map<std::string, std::string>;

// The lambda keeps a reference to `environment` and hands out pointers into its strings, so the
// map must outlive every call; each case's map lives for its one call.
EnvironmentLookup lookupIn(const Environment& environment) {
  return [&environment](const char* name) -> const char* {
    auto found = environment.find(name);
    return found == environment.end() ? nullptr : found->second.c_str();
  };
}

struct CandidateCase {
  const char* name;
  Environment environment;
  std::optional<std::vector<std::string>> sockets;
};

// "ServerList": whitespace splitting gives "{abc}unix:/a" and "/b"; the machine id and then
// "unix:" are stripped, giving "/a". A single unusable entry makes the whole result absent, as in
// "TcpCannotBeChecked", even after a good "unix:/a". An empty PULSE_SERVER falls back to the
// defaults.
const CandidateCase kCandidateCases[] = {
    {"NothingSet", {}, std::vector<std::string>{"/run/pulse/native"}},
    {"UserRuntimeDirectory",
     {{"XDG_RUNTIME_DIR", "/run/user/1000"}},
     std::vector<std::string>{"/run/user/1000/pulse/native", "/run/pulse/native"}},
    {"PulseRuntimePathFirst",
     {{"XDG_RUNTIME_DIR", "/run/user/1000"}, {"PULSE_RUNTIME_PATH", "/tmp/p"}},
     std::vector<std::string>{"/tmp/p/native", "/run/pulse/native"}},
    {"ServerWithUnixPrefix",
     {{"PULSE_SERVER", "unix:/tmp/s"}, {"XDG_RUNTIME_DIR", "/r"}},
     std::vector<std::string>{"/tmp/s"}},
    {"ServerAsBarePath", {{"PULSE_SERVER", "/tmp/s"}}, std::vector<std::string>{"/tmp/s"}},
    {"ServerList", {{"PULSE_SERVER", " {abc}unix:/a   /b "}}, std::vector<std::string>{"/a", "/b"}},
    {"EmptyServerIsUnset", {{"PULSE_SERVER", ""}}, std::vector<std::string>{"/run/pulse/native"}},
    {"TcpCannotBeChecked", {{"PULSE_SERVER", "unix:/a tcp:host:4713"}}, std::nullopt},
    {"HostNameCannotBeChecked", {{"PULSE_SERVER", "audiohost"}}, std::nullopt},
    {"RelativePathIsNoSocket", {{"PULSE_SERVER", "unix:relative"}}, std::nullopt},
    {"UnclosedMachineId", {{"PULSE_SERVER", "{abc/a"}}, std::nullopt},
};

class PulseCandidateTest : public testing::TestWithParam<CandidateCase> {};

TEST_P(PulseCandidateTest, FollowsTheServerStringThenTheDefaults) {
  const CandidateCase& c = GetParam();
  EXPECT_EQ(pulseSocketCandidates(lookupIn(c.environment)), c.sockets);
}

INSTANTIATE_TEST_SUITE_P(AudioReachability, PulseCandidateTest, testing::ValuesIn(kCandidateCases),
                         [](const auto& test) { return std::string(test.param.name); });

TEST(ClientConfigTest, FindsAnActiveDefaultServer) {
  struct Case {
    const char* text;
    bool names;
  };
  // Lines starting with ";" or "#" are skipped. An "=" followed by nothing, or only spaces and a
  // carriage return, names no server. Leading whitespace is allowed, and spaces around "=" are
  // optional.
  const Case cases[] = {
      {"", false},
      {"; default-server = unix:/x\n# default-server = /y\n", false},
      {"autospawn = no\n", false},
      {"default-server =\n", false},
      {"default-server = \r\n", false},
      {"  default-server = tcp:host\n", true},
      {"autospawn = no\ndefault-server=/run/x\n", true},
  };
  for (const Case& c : cases) EXPECT_EQ(namesDefaultServer(c.text), c.names) << c.text;
}

// The process id keeps test processes that run at the same time from sharing paths.
std::string tempPath(const std::string& name) {
  return testing::TempDir() + "reach_" + std::to_string(::getpid()) + "_" + name;
}

TEST(UnixSocketTest, AcceptsOnlyWhereAServerListens) {
  ListeningSocket server(tempPath("server"));
  ASSERT_TRUE(server.listening);
  EXPECT_TRUE(unixSocketAccepts(server.path));
  EXPECT_FALSE(unixSocketAccepts(tempPath("nothing")));
  EXPECT_FALSE(unixSocketAccepts(""));
  // A 201-byte path does not fit in sun_path, so it is refused before any socket is made.
  EXPECT_FALSE(unixSocketAccepts("/" + std::string(200, 'x')));  // longer than a socket path
  server.stopListening();
  // After stopListening the same path no longer accepts, so the check is a live connect and not a
  // file lookup.
  EXPECT_FALSE(unixSocketAccepts(server.path));
}

TEST(PulseReachabilityTest, ReachableThroughAnyCandidateOrANamedServer) {
  ListeningSocket server(tempPath("pulse"));
  ASSERT_TRUE(server.listening);
  std::string config = tempPath("client.conf");
  std::ofstream(config) << "default-server = tcp:elsewhere\n";
  std::string emptyConfig = tempPath("empty.conf");
  std::ofstream(emptyConfig) << "";
  struct Case {
    Environment environment;
    bool reachable;
  };
  // A missing first entry still passes when a later candidate listens. A tcp entry gives no
  // candidates and so counts as reachable without any connect. Appending kMaxServerListBytes
  // spaces fails the length check even though the socket listens. In the last two cases only the
  // client.conf content differs, and only the one naming a server counts as reachable.
  const Case cases[] = {
      {{{"PULSE_SERVER", "unix:" + server.path}}, true},
      {{{"PULSE_SERVER", tempPath("gone") + " " + server.path}}, true},
      {{{"PULSE_SERVER", "unix:" + tempPath("gone")}}, false},
      // An explicit server wins over client.conf, as in a client.
      {{{"PULSE_SERVER", tempPath("gone")}, {"PULSE_CLIENTCONFIG", config}}, false},
      {{{"PULSE_SERVER", "tcp:127.0.0.1:1"}}, true},
      // A dictation refuses a list this long before libpulse sees it.
      {{{"PULSE_SERVER", "unix:" + server.path + std::string(kMaxServerListBytes, ' ')}}, false},
      {{{"PULSE_RUNTIME_PATH", tempPath("none")}, {"PULSE_CLIENTCONFIG", emptyConfig}}, false},
      {{{"PULSE_RUNTIME_PATH", tempPath("none")}, {"PULSE_CLIENTCONFIG", config}}, true},
  };
  for (const Case& c : cases) {
    // Prints the first variable's value so that a failing case can be told apart.
    EXPECT_EQ(pulseServerMayBeReachable(lookupIn(c.environment)), c.reachable)
        << c.environment.begin()->second;
  }
  ::unlink(config.c_str());
  ::unlink(emptyConfig.c_str());
}

TEST(ModuleFileTest, OnlyASharedObjectForThisMachinePasses) {
  const std::string module = ORLIMBO_BINARY_DIR "/orlimbo-dictation-backend.so";
  std::ifstream original(module, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(original)), std::istreambuf_iterator<char>());
  ASSERT_GT(bytes.size(), 64u);

  auto write = [](const std::string& name, const std::string& content) {
    std::string path = tempPath(name);
    std::ofstream(path, std::ios::binary) << content;
    return path;
  };
  // e_machine sits at byte 18 of the ELF64 header; XOR with 0x55 changes it while the rest of the
  // header still matches.
  std::string foreign = bytes;
  foreign[18] = static_cast<char>(foreign[18] ^ 0x55);  // e_machine
  std::string relocatable = bytes;
  // e_type starts at byte 16; the file is no longer ET_DYN, so it fails although class, data and
  // machine match.
  relocatable[16] = 1;  // e_type ET_REL
  struct Case {
    std::string path;
    bool loadable;
  };
  // Forty bytes are fewer than a full Elf64_Ehdr, so the read comes up short; the script fails the
  // ELF magic check.
  const Case cases[] = {
      {module, true},
      {tempPath("missing.so"), false},
      {write("empty.so", ""), false},
      {write("truncated.so", bytes.substr(0, 40)), false},
      {write("text.so", "#!/bin/sh\n" + std::string(100, ' ')), false},
      {write("foreign.so", foreign), false},
      {write("relocatable.so", relocatable), false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(looksLikeLoadableModule(c.path), c.loadable) << c.path;
    // Only the temporary copies are removed; the built module stays for other tests.
    if (c.path != module) ::unlink(c.path.c_str());
  }
}

}  // namespace
}  // namespace orlimbo
