// Test helper: the path of the C library this process has loaded, a shared
// object that every test can count on and that lacks the backend's entry
// point.
#ifndef ORLIMBO_PLATFORM_LINUX_TESTING_LIBC_PATH_H_
#define ORLIMBO_PLATFORM_LINUX_TESTING_LIBC_PATH_H_

#include <dlfcn.h>
#include <link.h>

#include <string>

namespace orlimbo {

// Empty when the loader cannot tell.
inline std::string libcPath() {
  void* handle = dlopen("libc.so.6", RTLD_NOW | RTLD_NOLOAD);
  link_map* map = nullptr;
  if (handle == nullptr || dlinfo(handle, RTLD_DI_LINKMAP, &map) != 0) return "";
  std::string path = map->l_name;
  dlclose(handle);
  return path;
}

}  // namespace orlimbo

#endif  // ORLIMBO_PLATFORM_LINUX_TESTING_LIBC_PATH_H_
