// The blocking file operations of the file family: the size of a path, a read bounded by
// a size limit, directory creation, and the three ways of writing a whole file (atomically
// through a temporary file and a rename, directly, or by appending), each optionally
// refusing an existing target without a window between the check and the creation. Every
// function blocks; callers run them on the blocking pool. Failures carry the operating
// system's error text. Safe from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace verided::nodes::file::io {

// The operating system's text for an errno value.
std::string os_error_text(int error);

struct FileStatus {
  std::uint64_t size = 0;
  bool is_directory = false;
};

// The status of the path, symbolic links followed.
Result<FileStatus, std::string> status(const std::string& path);

struct LimitedRead {
  std::string bytes;
  bool over_limit = false;  // more than `limit` bytes were there; `bytes` is then incomplete
};

// Reads the whole file, but never more than limit + 1 bytes, so that a file grown after
// its size was checked is still refused.
Result<LimitedRead, std::string> read_limited(const std::string& path, std::uint64_t limit);

// Reads the whole file.
Result<std::string, std::string> read_all(const std::string& path);

// A whole file no larger than a limit: measured first, so an oversized file is refused
// before any of it is read, then read within the limit, so that a file grown since it was
// measured is refused as well.
struct BoundedRead {
  std::string bytes;
  std::uint64_t size = 0;  // as measured
};
struct BoundedReadFailure {
  enum class Stage { Status, Read, TooLarge };
  Stage stage;
  std::string detail;  // the operating system's text; empty for TooLarge
};
Result<BoundedRead, BoundedReadFailure> read_bounded(const std::string& path, std::uint64_t limit);

// Creates the directory and its missing ancestors.
Result<void, std::string> create_directories(std::string_view path);

struct WriteFailure {
  enum class Stage { Exists, Open, Write, Flush, TempWrite, Rename };
  Stage stage;
  std::string detail;     // the operating system's text
  std::string temp_path;  // for TempWrite
};

// Writes the bytes through core::write_file_atomic ("{path}.tmp.{uuid}", synced, renamed
// over the path, the directory synced). With `exclusive` the final step refuses an
// existing target (Stage::Exists) instead of replacing it. The temporary file is removed
// on every failure; a directory that cannot be synced after the rename is Stage::Flush.
Result<void, WriteFailure> write_atomic(const std::string& path, std::string_view bytes, bool exclusive);

// Writes the bytes to the path, creating or truncating it; with `exclusive` the file must
// not exist yet (Stage::Exists).
Result<void, WriteFailure> write_direct(const std::string& path, std::string_view bytes, bool exclusive);

// Appends the bytes to the path, creating it when missing.
Result<void, WriteFailure> append(const std::string& path, std::string_view bytes);

}  // namespace verided::nodes::file::io
