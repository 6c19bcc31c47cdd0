// Whole-file reads with POSIX calls, so every failure carries the system's own text.
#include "nodes/file/internal/sheet_file_bytes.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace verided::nodes::file::sheet {

namespace {

// Reads errno, so it must run before any other call, close included, that could overwrite it.
FileReadFailure system_failure() { return {false, std::strerror(errno)}; }

}  // namespace

Result<std::uint64_t, std::string> file_length(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::unexpected(std::string(std::strerror(errno)));
  return static_cast<std::uint64_t>(st.st_size);
}

Result<std::string, FileReadFailure> read_file_bytes(const std::string& path, std::optional<std::uint64_t> limit) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(system_failure());
  struct stat st {};
  if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
    // A successful fstat does not set errno, so the directory case supplies its own code. `st`
    // starts zeroed, so after a failed fstat this test is false and the real error is kept.
    if (S_ISDIR(st.st_mode)) errno = EISDIR;
    FileReadFailure failure = system_failure();
    ::close(fd);
    return std::unexpected(failure);
  }
  std::string bytes;
  // The size is only a hint for the allocation, capped by the limit; the loop reads until the end
  // whatever it says.
  if (st.st_size > 0) bytes.reserve(static_cast<std::size_t>(limit ? std::min<std::uint64_t>(*limit, st.st_size) : st.st_size));
  char buffer[64 * 1024];
  for (;;) {
    std::size_t want = sizeof buffer;
    // Asks for at most one byte past the limit: with a limit of 10 and 4 bytes held it requests 7,
    // and with 10 held it requests 1, which shows whether more follows.
    if (limit) want = static_cast<std::size_t>(std::min<std::uint64_t>(want, *limit + 1 - std::min<std::uint64_t>(*limit, bytes.size())));
    const ssize_t n = ::read(fd, buffer, want);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      FileReadFailure failure = system_failure();
      ::close(fd);
      return std::unexpected(failure);
    }
    if (n == 0) break;
    bytes.append(buffer, static_cast<std::size_t>(n));
    if (limit && bytes.size() > *limit) {
      ::close(fd);
      return std::unexpected(FileReadFailure{true, {}});
    }
  }
  ::close(fd);
  return bytes;
}

}  // namespace verided::nodes::file::sheet
