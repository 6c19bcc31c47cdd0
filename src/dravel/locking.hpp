// The directory lock of a trust directory and best-effort removal. The lock is an exclusive
// whole-file lock owned by the open file description (flock), so a second open of the same
// lock file, in this process or another, does not get it; acquisition never blocks in the
// kernel but polls every 10 ms until its deadline. The lock file stays on disk.
#pragma once

#include <chrono>
#include <filesystem>
#include <utility>

#include "core/unique_fd.hpp"
#include "dravel/error.hpp"

namespace verided::dravel {

class FileLock {
 public:
  // Opens (creating, never truncating) and locks `path`; LockTimeout after `timeout`
  // (a zero timeout makes exactly one attempt), Io when the file cannot be opened.
  static DravelResult<FileLock> acquire(const std::filesystem::path& path, std::chrono::nanoseconds timeout);

  FileLock(FileLock&& other) noexcept = default;
  FileLock& operator=(FileLock&&) = delete;
  FileLock(const FileLock&) = delete;
  ~FileLock();

 private:
  explicit FileLock(core::UniqueFd fd) : fd_(std::move(fd)) {}
  core::UniqueFd fd_;
};

// The directory lock every writer of a loaded project takes.
inline constexpr std::chrono::seconds kDirectoryLockTimeout{10};

// Removes a file or a whole directory tree (a symbolic link itself, never its target);
// every failure is ignored.
void remove_path_best_effort(const std::filesystem::path& path);

}  // namespace verided::dravel
