/*
 * Opens the path once and records at construction whether it is a regular file and its size;
 * readAt then reads with pread at absolute offsets, so no shared file position moves between
 * reads.
 */
#include "platform/linux/posix/regular_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace orlimbo {

RegularFile::RegularFile(const std::string& path)
    : fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY)) {
  struct stat info;
  regular = fd >= 0 && ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
  // `info` is read only when `regular`, which requires fstat to have filled it.
  bytes = regular ? static_cast<std::uint64_t>(info.st_size) : 0;
}

RegularFile::~RegularFile() {
  if (fd >= 0) ::close(fd);
}

bool RegularFile::readAt(std::uint64_t offset, void* into, std::size_t length) const {
  if (!regular || !holds(offset, length)) return false;
  auto* at = static_cast<char*>(into);
  std::size_t done = 0;
  while (done < length) {
    // pread may return fewer bytes than asked, so the loop goes on from `done`; a return of 0 at
    // end of file (a file shrunk since its size was taken) fails the read.
    ssize_t got = ::pread(fd, at + done, length - done, static_cast<off_t>(offset + done));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    done += static_cast<std::size_t>(got);
  }
  return true;
}

}  // namespace orlimbo
