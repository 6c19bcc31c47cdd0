/*
 * Computes a file's SHA-256 and compares it with an expected digest. file_sha256_hex does the
 * blocking work, compute_file_checksum moves it to a blocking thread and awaits it, and
 * validate_checksum awaits that and compares. Failures travel as EngineError results: a failed
 * background task becomes an Io error instead of an exception.
 */
#include "align_serving/adapter_checksum.hpp"

#include <fcntl.h>
#include <openssl/sha.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <exception>
#include <vector>

#include <fmt/format.h>

#include "async/blocking_pool.hpp"
#include "core/digest.hpp"
#include "core/unique_fd.hpp"
#include "observability/diag.hpp"

namespace verided::align_serving {

namespace {

constexpr std::size_t kChecksumBuffer = 65536;

EngineError checksum_os_error(int err) { return EngineError::io(std::strerror(err)); }

}  // namespace

Result<std::string, EngineError> file_sha256_hex(const std::filesystem::path& path) {
  core::UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!file) return unexpected(checksum_os_error(errno));
  SHA256_CTX ctx;
  SHA256_Init(&ctx);
  std::vector<unsigned char> buffer(kChecksumBuffer);
  // Only a read of 0 bytes ends the file: short reads do not.
  for (;;) {
    ssize_t n = ::read(file.get(), buffer.data(), buffer.size());
    if (n < 0) {
      // A signal arrived before any byte was read, so the same read is tried again.
      if (errno == EINTR) continue;
      return unexpected(checksum_os_error(errno));
    }
    if (n == 0) break;
    // Hashes only the n bytes just read; the rest of the buffer may hold bytes of an earlier read.
    SHA256_Update(&ctx, buffer.data(), static_cast<std::size_t>(n));
  }
  std::uint8_t digest[SHA256_DIGEST_LENGTH];
  SHA256_Final(digest, &ctx);
  return core::hex_lower(std::span<const std::uint8_t>(digest, sizeof digest));
}

async::Task<Result<std::string, EngineError>> compute_file_checksum(std::filesystem::path path) {
  // Starts as a failure, so a job that never assigns it cannot pass for success.
  Result<std::string, EngineError> out = unexpected(EngineError::io("background task failed"));
  // The job writes through references into this coroutine's frame, so the coroutine must not
  // finish before the await below has ended.
  std::move_only_function<void()> job = [&out, &path] { out = file_sha256_hex(path); };
  auto task = async::run_blocking(std::move(job), async::BlockingJob::Long);
  try {
    co_await std::move(task);
  } catch (const std::exception&) {
    co_return unexpected(EngineError::io("background task failed"));
  }
  if (out)
    observability::emit(observability::Level::Debug, kChecksumTarget, "computed file checksum",
                        {{"path", path.string()}, {"sha256", *out}});
  co_return out;
}

async::Task<Result<void, EngineError>> validate_checksum(std::filesystem::path path, std::string expected) {
  if (expected.empty()) {
    observability::emit(observability::Level::Debug, kChecksumTarget,
                        "no expected checksum provided, skipping validation", {{"path", path.string()}});
    co_return Result<void, EngineError>{};
  }
  // Passes a copy of the path, because the original is still needed for the mismatch text and the
  // event.
  auto computing = compute_file_checksum(path);
  Result<std::string, EngineError> computed = co_await std::move(computing);
  if (!computed) co_return unexpected(std::move(computed.error()));
  if (*computed != expected)
    co_return unexpected(EngineError::adapter_load_failed(
        fmt::format("checksum mismatch for {}: expected {}, got {}", path.string(), expected, *computed)));
  observability::emit(observability::Level::Debug, kChecksumTarget, "checksum validated", {{"path", path.string()}});
  co_return Result<void, EngineError>{};
}

}  // namespace verided::align_serving
