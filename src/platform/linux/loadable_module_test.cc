/*
 * Checks looksLikeLoadableModule against the module built with the tests, the system C library,
 * and copies of the built module that are truncated, edited in their headers or filled with noise.
 * It also covers a FIFO, a directory, a script, an empty file and a missing path. The fixture
 * reads the built module into memory and writes each variant into a per-process temporary
 * directory that is removed after the test.
 */
#include "platform/linux/loadable_module.h"

#include <gtest/gtest.h>
#include <link.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>

#include "platform/linux/backend_module.h"
#include "platform/linux/testing/libc_path.h"

namespace orlimbo {
namespace {

namespace fs = std::filesystem;

const std::string kBuiltModule = ORLIMBO_BINARY_DIR "/orlimbo-dictation-backend.so";

std::string bytesOf(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// `module` with the 8-byte header field at `offset` set to `value`.
std::string withField(std::string module, std::size_t offset, std::uint64_t value) {
  std::memcpy(module.data() + offset, &value, sizeof value);
  return module;
}

class LoadableModuleTest : public testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(directory);
    module = bytesOf(kBuiltModule);
    // The module must exceed 64 KiB so that the 4 KiB and 64 KiB truncations really cut it short.
    ASSERT_GT(module.size(), 64u << 10);
  }
  void TearDown() override { fs::remove_all(directory); }

  std::string write(const std::string& name, const std::string& content) {
    std::string path = (directory / name).string();
    std::ofstream(path, std::ios::binary) << content;
    return path;
  }

  const fs::path directory =
      fs::path(testing::TempDir()) / ("loadable-module-" + std::to_string(::getpid()));
  std::string module;
};

TEST_F(LoadableModuleTest, OnlyAWholeModuleForThisMachineWithItsEntryPointPasses) {
  std::string foreign = module;
  // XOR with a nonzero byte always changes the value, so the machine field no longer matches this
  // executable's.
  foreign[18] = static_cast<char>(foreign[18] ^ 0x55);  // e_machine
  std::string relocatable = module;
  relocatable[16] = 1;  // e_type ET_REL
  std::string garbled = module.substr(0, sizeof(ElfW(Ehdr)));
  // The header is kept whole so fitsThisExecutable passes and the failure comes from the tables. A
  // fixed seed makes the noise the same on every run.
  std::mt19937 noise(23);
  while (garbled.size() < module.size()) garbled.push_back(static_cast<char>(noise()));
  const std::string fifo = (directory / "fifo.so").string();
  // The check must reject the FIFO without opening it in a way that blocks; a hang would stall
  // this test.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  fs::create_directory(directory / "directory.so");

  struct Case {
    const char* what;
    std::string path;
    const char* symbol;
    bool loadable;
  };
  // The "undefined symbol only" case passes because definesSymbol skips SHN_UNDEF entries. The
  // case names tie offsets 32 and 40 to the program and section header table offsets, pointed past
  // the file's end.
  const Case cases[] = {
      {"the built module", kBuiltModule, kDictationBackendEntryPoint, true},
      {"a system library", libcPath(), "malloc", true},
      {"without the entry point", libcPath(), kDictationBackendEntryPoint, false},
      {"an undefined symbol only", kBuiltModule, "ps_init", false},
      {"missing", (directory / "missing.so").string(), "malloc", false},
      {"empty", write("empty.so", ""), "malloc", false},
      {"the ELF header alone", write("header.so", module.substr(0, 64)), "malloc", false},
      {"truncated to 4 KiB", write("4k.so", module.substr(0, 4 << 10)), kDictationBackendEntryPoint,
       false},
      {"truncated to 64 KiB", write("64k.so", module.substr(0, 64 << 10)),
       kDictationBackendEntryPoint, false},
      {"one byte short", write("short.so", module.substr(0, module.size() - 1)),
       kDictationBackendEntryPoint, false},
      {"noise after the header", write("garbled.so", garbled), kDictationBackendEntryPoint, false},
      {"program headers past the end", write("phoff.so", withField(module, 32, module.size())),
       kDictationBackendEntryPoint, false},
      {"section headers past the end", write("shoff.so", withField(module, 40, ~0ull - 8)),
       kDictationBackendEntryPoint, false},
      {"a script", write("text.so", "#!/bin/sh\n" + std::string(100, ' ')), "malloc", false},
      {"for another machine", write("foreign.so", foreign), kDictationBackendEntryPoint, false},
      {"relocatable", write("relocatable.so", relocatable), kDictationBackendEntryPoint, false},
      // Opening either for reading would block, or fail only at the first read.
      {"a FIFO", fifo, kDictationBackendEntryPoint, false},
      {"a directory", (directory / "directory.so").string(), kDictationBackendEntryPoint, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(looksLikeLoadableModule(c.path, c.symbol), c.loadable) << c.what;
  }
}

}  // namespace
}  // namespace orlimbo
