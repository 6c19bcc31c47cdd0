// The adapter file fingerprint: the SHA-256 of the file's bytes, streamed through one 64 KiB
// buffer on the runtime's blocking threads, and its test against an expected digest before
// an adapter is registered. Safe from any thread.
#pragma once

#include <filesystem>
#include <string>

#include "align_serving/engine_error.hpp"
#include "async/task.hpp"
#include "core/result.hpp"

namespace verided::align_serving {

inline constexpr std::string_view kChecksumTarget = "verided_align_serving::adapter::checksum";

// The digest as 64 lower-case hex digits; Io on an open or read failure.
Result<std::string, EngineError> file_sha256_hex(const std::filesystem::path& path);

// file_sha256_hex on a blocking thread, with the DEBUG event "computed file checksum".
async::Task<Result<std::string, EngineError>> compute_file_checksum(std::filesystem::path path);

// Succeeds at once for an empty `expected`; else the computed digest must equal it byte for
// byte (no case folding), or AdapterLoadFailed "checksum mismatch for {path}: ...".
async::Task<Result<void, EngineError>> validate_checksum(std::filesystem::path path, std::string expected);

}  // namespace verided::align_serving
