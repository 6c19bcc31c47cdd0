/*
 * Does the blocking file work on POSIX descriptors: measuring, bounded reading, creating
 * directories, and writing atomically, directly or by appending. Whole-file reads go through
 * read_limited, which asks for one byte more than allowed so that an oversized file shows itself;
 * read_bounded puts a size check in front of it. Write failures carry the stage that failed beside
 * the system's text, so that callers can word the error themselves. No state is shared between
 * calls.
 */
#include "nodes/file/internal/file_io.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "core/atomic_file.hpp"
#include "core/result_try.hpp"
#include "core/unique_fd.hpp"

namespace verided::nodes::file::io {

namespace {

constexpr std::size_t kReadChunk = 1 << 16;

// Writes every byte, retrying short writes and interruptions; 0 or the errno.
int write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    // A short write leaves the rest for the next turn: if 60 of 100 bytes are taken, the view
    // shrinks to the last 40.
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return 0;
}

// Reads up to `cap` bytes into `out`; 0 or the errno.
int read_up_to(int fd, std::string& out, std::uint64_t cap) {
  while (out.size() < cap) {
    // Never asks past the cap: with a cap of 100001, the first request is for 65536 bytes and,
    // once those have arrived, the next is for 34465.
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(cap - out.size(), kReadChunk));
    const std::size_t old = out.size();
    out.resize(old + want);
    const ssize_t n = ::read(fd, out.data() + old, want);
    if (n < 0) {
      // Drops the zero-filled room added for this read; otherwise a retry after EINTR would leave
      // a gap of zeros in the content.
      out.resize(old);
      if (errno == EINTR) continue;
      return errno;
    }
    out.resize(old + static_cast<std::size_t>(n));
    if (n == 0) break;
  }
  return 0;
}

WriteFailure failure(WriteFailure::Stage stage, int error, std::string temp_path = {}) {
  return {stage, os_error_text(error), std::move(temp_path)};
}

}  // namespace

std::string os_error_text(int error) { return std::error_code(error, std::generic_category()).message(); }

Result<FileStatus, std::string> status(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::unexpected(os_error_text(errno));
  return FileStatus{static_cast<std::uint64_t>(st.st_size), S_ISDIR(st.st_mode)};
}

Result<LimitedRead, std::string> read_limited(const std::string& path, std::uint64_t limit) {
  core::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return std::unexpected(os_error_text(errno));
  struct stat st {};
  // Opening a directory read-only succeeds, so it has to be refused here. If fstat itself fails,
  // st stays zeroed and the read goes on without a reservation.
  if (::fstat(fd.get(), &st) == 0 && S_ISDIR(st.st_mode)) return std::unexpected(os_error_text(EISDIR));
  // One byte past the limit tells a file that is too large from one that fits exactly.
  const std::uint64_t cap = limit == UINT64_MAX ? limit : limit + 1;
  LimitedRead result;
  // The measured size is only a hint for the reservation; the read runs to the end of the file or
  // the cap, whatever was reported.
  if (st.st_size > 0) result.bytes.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(st.st_size + 1, cap)));
  if (const int error = read_up_to(fd.get(), result.bytes, cap)) return std::unexpected(os_error_text(error));
  // With a limit of 10, a 10-byte file fits, while a longer one stops at 11 bytes and sets the
  // flag. The bytes are then a truncated prefix, so callers must check the flag.
  result.over_limit = result.bytes.size() > limit;
  return result;
}

Result<std::string, std::string> read_all(const std::string& path) {
  // No string can exceed this limit, so over_limit needs no check.
  VERIDED_TRY(read, read_limited(path, UINT64_MAX));
  return std::move(read->bytes);
}

Result<BoundedRead, BoundedReadFailure> read_bounded(const std::string& path, std::uint64_t limit) {
  using Stage = BoundedReadFailure::Stage;
  auto measured = status(path);
  if (!measured) return std::unexpected(BoundedReadFailure{Stage::Status, std::move(measured.error())});
  // Refuses an oversized file before any of it is read. The over_limit check after the read
  // catches one that grew in between or reported too small a size.
  if (measured->size > limit) return std::unexpected(BoundedReadFailure{Stage::TooLarge, {}});
  auto read = read_limited(path, limit);
  if (!read) return std::unexpected(BoundedReadFailure{Stage::Read, std::move(read.error())});
  if (read->over_limit) return std::unexpected(BoundedReadFailure{Stage::TooLarge, {}});
  // The size is the one measured before the read, so it can differ from the length of bytes if the
  // file changed meanwhile.
  return BoundedRead{std::move(read->bytes), measured->size};
}

Result<void, std::string> create_directories(std::string_view path) {
  std::error_code ec;
  std::filesystem::create_directories(std::filesystem::path(path), ec);
  if (ec) return std::unexpected(ec.message());
  return {};
}

Result<void, WriteFailure> write_atomic(const std::string& path, std::string_view bytes, bool exclusive) {
  auto written = core::write_file_atomic(path, bytes, {.exclusive = exclusive});
  if (written) return {};
  using Core = core::AtomicWriteFailure::Stage;
  auto& failed = written.error();
  switch (failed.stage) {
    case Core::Exists: return std::unexpected(WriteFailure{WriteFailure::Stage::Exists, std::move(failed.detail), {}});
    case Core::Rename: return std::unexpected(WriteFailure{WriteFailure::Stage::Rename, std::move(failed.detail), {}});
    // The new content is in place, but the rename may not survive a crash.
    case Core::SyncDirectory:
      return std::unexpected(WriteFailure{WriteFailure::Stage::Flush, std::move(failed.detail), {}});
    // These stages come before the target is replaced, so they share TempWrite, the one failure
    // here that passes on the temporary file's path.
    case Core::Create:
    case Core::Write:
    case Core::Sync: break;
  }
  return std::unexpected(
      WriteFailure{WriteFailure::Stage::TempWrite, std::move(failed.detail), std::move(failed.temp_path)});
}

Result<void, WriteFailure> write_direct(const std::string& path, std::string_view bytes, bool exclusive) {
  // O_EXCL makes the existence test and the creation one step. Without it, O_TRUNC empties an
  // existing file at open, before the first new byte is written.
  const int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (exclusive ? O_EXCL : O_TRUNC);
  core::UniqueFd fd(::open(path.c_str(), flags, 0666));
  if (!fd) {
    if (exclusive && errno == EEXIST) return std::unexpected(failure(WriteFailure::Stage::Exists, errno));
    return std::unexpected(failure(WriteFailure::Stage::Write, errno));
  }
  int error = write_all(fd.get(), bytes);
  // Closes even after a failed write, but keeps the first error; a close error counts only when
  // the write succeeded.
  if (const int closed = fd.close(); error == 0) error = closed;
  if (error != 0) return std::unexpected(failure(WriteFailure::Stage::Write, error));
  return {};
}

Result<void, WriteFailure> append(const std::string& path, std::string_view bytes) {
  core::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666));
  if (!fd) return std::unexpected(failure(WriteFailure::Stage::Open, errno));
  if (const int error = write_all(fd.get(), bytes)) return std::unexpected(failure(WriteFailure::Stage::Write, error));
  // A failed close is reported as Flush, apart from Write, because the bytes had already been
  // accepted by then.
  if (const int error = fd.close()) return std::unexpected(failure(WriteFailure::Stage::Flush, error));
  return {};
}

}  // namespace verided::nodes::file::io
