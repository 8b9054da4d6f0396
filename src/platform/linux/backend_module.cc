#include "platform/linux/backend_module.h"

#include <dlfcn.h>
#include <limits.h>
#include <unistd.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <utility>

#include "platform/linux/loadable_module.h"

namespace orlimbo {

std::optional<std::string> backendModulePath() {
  char buffer[PATH_MAX];
  ssize_t length = ::readlink("/proc/self/exe", buffer, sizeof buffer);
  // A full buffer may hold a truncated path.
  if (length <= 0 || static_cast<std::size_t>(length) >= sizeof buffer) return std::nullopt;
  std::string executable(buffer, static_cast<std::size_t>(length));
  std::size_t slash = executable.rfind('/');
  if (slash == std::string::npos) return std::nullopt;
  return executable.substr(0, slash + 1) + kDictationBackendFileName;
}

const BackendFactories* openBackendModule(const std::string& path) {
  // A path without a slash would send dlopen through the search path.
  if (path.find('/') == std::string::npos) return nullptr;
  // dlopen would map a truncated file and die of SIGBUS, or block on a FIFO
  // while holding the loader's lock, so that no thread could start any more.
  if (!looksLikeLoadableModule(path, kDictationBackendEntryPoint)) return nullptr;
  void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) return nullptr;
  auto entry = reinterpret_cast<BackendEntryPoint>(::dlsym(handle, kDictationBackendEntryPoint));
  const BackendFactories* factories = entry != nullptr ? entry() : nullptr;
  if (factories == nullptr) ::dlclose(handle);
  return factories;
}

SharedBackend openOnce(BackendSource open) {
  struct Once {
    BackendSource open;
    std::once_flag opened;
    std::mutex lock;
    std::condition_variable changed;
    bool fetched = false;
    const BackendFactories* factories = nullptr;
  };
  auto once = std::make_shared<Once>();
  once->open = std::move(open);
  BackendSource fetch = [once] {
    std::call_once(once->opened, [&once] {
      const BackendFactories* factories = fetchFactories(once->open);
      std::lock_guard<std::mutex> hold(once->lock);
      once->factories = factories;
      once->fetched = true;
      once->changed.notify_all();
    });
    std::lock_guard<std::mutex> hold(once->lock);
    return once->factories;
  };
  BackendSource awaitFetched = [once] {
    std::unique_lock<std::mutex> hold(once->lock);
    once->changed.wait(hold, [&once] { return once->fetched; });
    return once->factories;
  };
  return {std::move(fetch), std::move(awaitFetched)};
}

const BackendFactories* openBackendModuleBesideExecutable() {
  std::optional<std::string> path = backendModulePath();
  return path ? openBackendModule(*path) : nullptr;
}

}  // namespace orlimbo
