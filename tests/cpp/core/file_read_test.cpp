// Whole-file reads and the kinds their failures are reported by.
#include "core/file_read.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>

namespace verided::core {
namespace {

namespace fs = std::filesystem;

class FileRead : public ::testing::Test {
 protected:
  // The process id separates test processes, but tests within one process reuse the same path, so
  // TearDown has to empty it between them.
  fs::path dir_ = fs::temp_directory_path() / ("verided-file-read-" + std::to_string(::getpid()));
  void SetUp() override { fs::create_directories(dir_); }
  void TearDown() override { fs::remove_all(dir_); }
  std::string write(const std::string& name, const std::string& bytes) {
    // The stream closes at the end of this statement, so the bytes are on file before the returned
    // path is read.
    std::ofstream(dir_ / name, std::ios::binary) << bytes;
    return (dir_ / name).string();
  }
};

TEST_F(FileRead, ReadsEveryByteOfSmallEmptyAndLargeFiles) {
  const std::string large(100'000, 'x');
  const std::string binary("a\0b\xff", 4);
  EXPECT_EQ(*read_file_bytes(write("empty", "")), "");
  EXPECT_EQ(*read_file_bytes(write("binary", binary)), binary);
  EXPECT_EQ(*read_file_bytes(write("large", large)), large);
}

TEST_F(FileRead, FailuresKeepTheirKind) {
  const std::string plain = write("plain", "{}");
  struct Case {
    std::string path;
    std::string_view kind;
  };
  // The 300-character name exceeds the usual 255-byte limit for one component. The explicit length
  // 4 keeps the NUL and the b after it. The last path uses a regular file as a directory, which
  // falls to the catch-all text.
  const Case cases[] = {
      {(dir_ / "missing").string(), "entity not found"},
      {"", "entity not found"},
      {dir_.string(), "is a directory"},
      {(dir_ / std::string(300, 'n')).string(), "invalid filename"},
      {dir_.string() + std::string("/a\0b", 4), "invalid filename"},
      {plain + "/below", "uncategorized error"},
  };
  for (const Case& c : cases) {
    auto read = read_file_bytes(c.path);
    ASSERT_FALSE(read) << c.path;
    EXPECT_EQ(io_error_kind_text(read.error()), c.kind) << c.path;
  }
  // These codes are passed in directly, since a real permission failure would depend on the user
  // running the tests.
  EXPECT_EQ(io_error_kind_text(EACCES), "permission denied");
  EXPECT_EQ(io_error_kind_text(EPERM), "permission denied");
}

}  // namespace
}  // namespace verided::core
