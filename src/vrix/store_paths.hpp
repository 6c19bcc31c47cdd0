// The guards between a caller's key identifier and the file system of the file-based trust
// store: the identifier check (which never echoes a refused identifier) and the path
// builder that refuses any path resolving outside the store's directory. Both fail with
// StoreError; neither creates or changes anything. Any thread.
#pragma once

#include <filesystem>
#include <string_view>

#include "core/result.hpp"
#include "vrix/error.hpp"

namespace verided::vrix::store::filesystem {

// 1 to 255 bytes of ASCII letters, digits, '-' and '_'. A refusal names the identifier
// only by a four-digit fingerprint: "Invalid ID characters (fingerprint=1a2b)".
Result<void, VrixError> validate_id(std::string_view id);

// base/dir/file as joined, once its resolved form (symbolic links followed; a file not yet
// there resolved through its parent) is found inside the resolved base.
Result<std::filesystem::path, VrixError> safe_path(const std::filesystem::path& base, std::string_view dir,
                                                   std::string_view file);

// The file of a key: validate_id, then safe_path(base, "keys", id + ".key.age").
Result<std::filesystem::path, VrixError> key_path(const std::filesystem::path& base, std::string_view id);

}  // namespace verided::vrix::store::filesystem
