#include "core/file_read.hpp"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/secure_wipe.hpp"
#include "core/unique_fd.hpp"

namespace verided::core {

namespace {

// Closes the descriptor and wipes the read buffer on every way out: the files read here
// may hold keys.
struct ReadState {
  UniqueFd fd;
  char buffer[8192];
  ~ReadState() { secure_wipe(buffer, sizeof buffer); }
};

}  // namespace

Result<std::string, int> read_file_bytes(const std::string& path) {
  if (path.find('\0') != std::string::npos) return std::unexpected(ENAMETOOLONG);
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(errno);
  ReadState state{UniqueFd(fd), {}};
  std::string bytes;
  // Sized once from the file, so the text is not copied about (and left behind) as it grows.
  struct stat info {};
  if (::fstat(fd, &info) == 0 && info.st_size > 0) bytes.reserve(static_cast<std::size_t>(info.st_size) + 1);
  for (;;) {
    const ssize_t got = ::read(fd, state.buffer, sizeof state.buffer);
    if (got == 0) return bytes;
    if (got < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(errno);
    }
    bytes.append(state.buffer, static_cast<std::size_t>(got));
  }
}

std::string_view io_error_kind_text(int error_number) {
  switch (error_number) {
    case ENOENT: return "entity not found";
    case EACCES:
    case EPERM: return "permission denied";
    case EISDIR: return "is a directory";
    case ENAMETOOLONG: return "invalid filename";
    default: return "uncategorized error";
  }
}

}  // namespace verided::core
