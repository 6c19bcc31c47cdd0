// What the file family's tests share: a scratch directory per test, removed with its
// contents afterwards, and small readers and writers of whole files.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "core/uuid.hpp"
#include "support/node_driver.hpp"

namespace verided::nodes::file::testing {

class ScratchDir {
 public:
  ScratchDir() : root_(std::filesystem::temp_directory_path() / ("verided-file-" + core::Uuid::new_v4().to_string())) {
    std::filesystem::create_directories(root_);
  }
  ~ScratchDir() {
    std::error_code ec;
    std::filesystem::permissions(root_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(root_, ec);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  std::string path(const std::string& relative = {}) const {
    return relative.empty() ? root_.string() : (root_ / relative).string();
  }

  // Writes the file (and its missing directories) and returns its path.
  std::string write(const std::string& relative, const std::string& bytes) const {
    const auto full = root_ / relative;
    std::filesystem::create_directories(full.parent_path());
    std::ofstream(full, std::ios::binary) << bytes;
    return full.string();
  }

  std::string read(const std::string& relative) const { return read_file(path(relative)); }

  static std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  // The names directly inside the directory, sorted.
  std::vector<std::string> names(const std::string& relative = {}) const {
    std::vector<std::string> found;
    for (const auto& entry : std::filesystem::directory_iterator(path(relative)))
      found.push_back(entry.path().filename().string());
    std::sort(found.begin(), found.end());
    return found;
  }

 private:
  std::filesystem::path root_;
};

}  // namespace verided::nodes::file::testing
