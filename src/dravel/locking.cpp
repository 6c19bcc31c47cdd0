/*
 * Serialises writers through flock on a lock file, and deletes paths without reporting failure.
 * acquire retries a non-blocking lock until its deadline; the FileLock it returns holds the
 * descriptor and unlocks on destruction.
 */
#include "dravel/locking.hpp"

#include <cerrno>
#include <thread>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace verided::dravel {

DravelResult<FileLock> FileLock::acquire(const std::filesystem::path& path, std::chrono::nanoseconds timeout) {
  core::UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644));
  if (!fd) return unexpected(DravelError::io(std::error_code(errno, std::generic_category())));
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    // Each flock failure, whatever its errno, is retried until the deadline.
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) == 0) return FileLock(std::move(fd));
    if (std::chrono::steady_clock::now() >= deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  const double seconds = static_cast<double>(timeout.count()) / 1'000'000'000.0;
  return unexpected(DravelError::lock_timeout(seconds, path.string()));
}

FileLock::~FileLock() {
  if (fd_) ::flock(fd_.get(), LOCK_UN);
}

void remove_path_best_effort(const std::filesystem::path& path) {
  std::error_code ec;
  // symlink_status does not follow links, so a link to a directory goes to the plain remove below.
  const auto status = std::filesystem::symlink_status(path, ec);
  if (!ec && status.type() == std::filesystem::file_type::directory) {
    std::filesystem::remove_all(path, ec);
    return;
  }
  std::filesystem::remove(path, ec);
}

}  // namespace verided::dravel
