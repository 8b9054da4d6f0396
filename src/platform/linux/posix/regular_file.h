// A file read at given offsets, for the checks that look at a file before a
// library that trusts it gets it (the backend module, the speech model). It is
// opened without waiting for an opener on the other side, so a FIFO in a
// file's place never blocks, and it is usable only when it is a regular file.
//
// Any thread; one instance per check. Nothing is printed.
#ifndef ORLIMBO_PLATFORM_LINUX_POSIX_REGULAR_FILE_H_
#define ORLIMBO_PLATFORM_LINUX_POSIX_REGULAR_FILE_H_

#include <cstddef>
#include <cstdint>
#include <string>

namespace orlimbo {

class RegularFile {
 public:
  explicit RegularFile(const std::string& path);
  RegularFile(const RegularFile&) = delete;
  RegularFile& operator=(const RegularFile&) = delete;
  ~RegularFile();

  // False when the file is missing, unreadable or not a regular file; every
  // read then fails.
  bool isRegular() const { return regular; }
  std::uint64_t size() const { return bytes; }

  // True when the `length` bytes at `offset` lie inside the file.
  bool holds(std::uint64_t offset, std::uint64_t length) const {
    return offset <= bytes && length <= bytes - offset;
  }

  // Reads exactly `length` bytes at `offset`; false unless the file holds
  // them all and they could be read.
  bool readAt(std::uint64_t offset, void* into, std::size_t length) const;

 private:
  const int fd;
  bool regular = false;
  std::uint64_t bytes = 0;
};

}  // namespace orlimbo

#endif  // ORLIMBO_PLATFORM_LINUX_POSIX_REGULAR_FILE_H_
