/*
 * Replaces or closes the held descriptor; fd_ is updated before the system call.
 */
#include "core/unique_fd.hpp"

#include <unistd.h>

#include <cerrno>

namespace verided::core {

void UniqueFd::reset(int fd) noexcept {
  const int old = std::exchange(fd_, fd);
  // Resetting to the number already held must not close it.
  if (old >= 0 && old != fd) ::close(old);
}

int UniqueFd::close() noexcept {
  const int fd = release();
  if (fd < 0) return EBADF;
  return ::close(fd) == 0 ? 0 : errno;
}

}  // namespace verided::core
