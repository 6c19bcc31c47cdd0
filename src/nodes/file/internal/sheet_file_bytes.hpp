// Reading a whole file into memory, optionally at most one byte beyond a limit, so that a
// file that grew after it was measured is still refused. Blocking; safe from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/result.hpp"

namespace verided::nodes::file::sheet {

struct FileReadFailure {
  bool too_large = false;  // more bytes than the limit
  std::string reason;      // the system's text otherwise
};

// The length the file system reports for the path (0 for a pipe), or the system's text.
Result<std::uint64_t, std::string> file_length(const std::string& path);

Result<std::string, FileReadFailure> read_file_bytes(const std::string& path,
                                                     std::optional<std::uint64_t> limit = std::nullopt);

}  // namespace verided::nodes::file::sheet
