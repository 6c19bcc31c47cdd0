// What the script and subprocess node tests share: a private temporary directory that the
// wrapper files go to (so a test can see that none is left) and a node runner.
#pragma once

#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "core/uuid.hpp"
#include "support/node_driver.hpp"

namespace verided::nodes::code::testing {

// Points TMPDIR at a fresh directory for the test and puts the old value back after it.
class PrivateTmpDir {
 public:
  PrivateTmpDir() {
    if (const char* old = std::getenv("TMPDIR")) old_ = old;
    path_ = std::filesystem::temp_directory_path() / ("verided_code_test_" + core::Uuid::new_v4().to_string());
    std::filesystem::create_directories(path_);
    ::setenv("TMPDIR", path_.c_str(), 1);
  }
  ~PrivateTmpDir() {
    if (old_)
      ::setenv("TMPDIR", old_->c_str(), 1);
    else
      ::unsetenv("TMPDIR");
    std::filesystem::remove_all(path_);
  }
  const std::filesystem::path& path() const { return path_; }
  std::size_t file_count() const {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(path_)) ++n;
    return n;
  }

 private:
  std::filesystem::path path_;
  std::optional<std::string> old_;
};

// Blocks until a file is created in the directory (watch set up at construction).
class CreationWatch {
 public:
  explicit CreationWatch(const std::filesystem::path& dir) : fd_(::inotify_init1(IN_CLOEXEC)) {
    ::inotify_add_watch(fd_, dir.c_str(), IN_CREATE);
  }
  ~CreationWatch() { ::close(fd_); }
  void wait() {
    alignas(inotify_event) char buffer[4096];
    (void)::read(fd_, buffer, sizeof buffer);
  }

 private:
  int fd_;
};

}  // namespace verided::nodes::code::testing
