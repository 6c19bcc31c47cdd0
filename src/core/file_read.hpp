// Reading a small file whole, with the reason of a failure kept as its kind: callers that
// report why a file could not be read name the kind ("entity not found", "permission
// denied", ...) and never the path or the operating system's own message, which may carry
// it. Pure functions on the caller's thread.
#pragma once

#include <string>
#include <string_view>

#include "core/result.hpp"

namespace verided::core {

// The file's bytes, or the errno of the failed open or read. A path holding a NUL byte
// cannot name a file and fails with ENAMETOOLONG's kind (an invalid file name).
Result<std::string, int> read_file_bytes(const std::string& path);

// The short description of an I/O failure's kind: "entity not found", "permission denied",
// "is a directory", "invalid filename", else "uncategorized error".
std::string_view io_error_kind_text(int error_number);

}  // namespace verided::core
