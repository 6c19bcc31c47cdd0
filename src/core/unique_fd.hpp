// UniqueFd: the one owner of a POSIX file descriptor. Move-only; the descriptor is closed
// when the owner is destroyed or reset, unless released first. -1 means "owns nothing".
//
// close() is never retried: on Linux the descriptor is gone once close returns, even with
// EINTR, and a retry could close a descriptor another thread has just been given. The
// destructor and reset() drop the outcome; close() reports it, because a failed close can
// be a failed write-back. Not thread-safe: one owner at a time, like the descriptor itself.
#pragma once

#include <utility>

namespace verided::core {

class UniqueFd {
 public:
  UniqueFd() noexcept = default;
  explicit UniqueFd(int fd) noexcept : fd_(fd) {}
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  ~UniqueFd() { reset(); }

  int get() const noexcept { return fd_; }
  explicit operator bool() const noexcept { return fd_ >= 0; }

  // Gives the descriptor up without closing it.
  int release() noexcept { return std::exchange(fd_, -1); }
  // Closes the owned descriptor (if any) and takes `fd`.
  void reset(int fd = -1) noexcept;
  // Closes now: 0, or the errno of the failed close (the descriptor is released either way).
  // Owning nothing gives EBADF.
  int close() noexcept;

 private:
  int fd_ = -1;
};

}  // namespace verided::core
