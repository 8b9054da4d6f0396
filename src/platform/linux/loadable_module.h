// Whether a file is fit to be handed to dlopen. The dynamic loader trusts a
// shared object's headers: it maps every segment they declare whether or not
// the file holds it, so a truncated module kills the process with SIGBUS when
// its relocations touch the missing pages, and it opens the file without
// O_NONBLOCK, so a FIFO in the module's place blocks it for ever while it holds
// the loader's lock, which every new thread of the process then waits for.
//
// Used by the status probe (on the main thread) and before the module is
// opened (on whichever thread opens it). Reads only the headers and the
// dynamic symbol table, a few kilobytes; no state is kept, nothing is printed.
#ifndef ORLIMBO_PLATFORM_LINUX_LOADABLE_MODULE_H_
#define ORLIMBO_PLATFORM_LINUX_LOADABLE_MODULE_H_

#include <string>

namespace orlimbo {

// True when `path` is (or links to) a regular file that holds an ELF shared
// object for the same machine and word size as the running executable, whole
// as far as its headers declare (the header tables, every segment and the
// dynamic symbol table lie inside the file), and that defines `entryPoint` in
// its dynamic symbol table. A missing, special, truncated, foreign or
// garbled file fails, and so does a shared object without `entryPoint`. Never
// blocks on the file's opener. The libraries the module needs are not looked
// for: a module whose libraries are missing still passes.
bool looksLikeLoadableModule(const std::string& path, const char* entryPoint);

}  // namespace orlimbo

#endif  // ORLIMBO_PLATFORM_LINUX_LOADABLE_MODULE_H_
