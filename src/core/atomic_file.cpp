#include "core/atomic_file.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "core/unique_fd.hpp"
#include "core/uuid.hpp"

namespace verided::core {

namespace {

std::string error_text(int error) {
  return std::error_code(error, std::generic_category()).message();
}

// Every byte, retrying short writes and interruptions; 0 or the errno.
int write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return 0;
}

// A replacement keeps the permission bits of the file it replaces: a file kept private
// must not become readable to others because it was rewritten. 0 or the errno.
int keep_target_mode(int fd, const std::string& target) {
  struct stat st {};
  if (::stat(target.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return 0;
  return ::fchmod(fd, st.st_mode & 07777) == 0 ? 0 : errno;
}

// Without `exclusive` a rename replaces the target; with it the target must not exist:
// renameat2's no-replace flag, or a hard link where the file system lacks that flag.
int publish(const std::string& temp, const std::string& target, bool exclusive) {
  if (!exclusive) return ::rename(temp.c_str(), target.c_str()) == 0 ? 0 : errno;
  if (::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0)
    return 0;
  if (errno != EINVAL && errno != ENOSYS) return errno;
  if (::link(temp.c_str(), target.c_str()) != 0) return errno;
  ::unlink(temp.c_str());
  return 0;
}

// The directory part of the path ("." for a bare name, "/" for a file in the root).
std::string directory_of(const std::string& path) {
  const auto slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string temp_path_for(const std::string& path, AtomicTempName naming) {
  const std::string id = Uuid::new_v4().to_string();
  if (naming == AtomicTempName::Suffix) return path + ".tmp." + id;
  const auto slash = path.find_last_of('/');
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  const std::string prefix = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
  return prefix + "." + name + ".tmp." + id;
}

// 0 or the errno. A directory is opened read-only to be synced; file systems that cannot
// sync a directory say EINVAL, which leaves nothing to be done.
int sync_directory(const std::string& directory) {
  UniqueFd dir(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir) return errno;
  if (::fsync(dir.get()) != 0 && errno != EINVAL) return errno;
  return dir.close();
}

}  // namespace

Result<void, AtomicWriteFailure> write_file_atomic(const std::string& path, std::string_view bytes,
                                                   AtomicWriteOptions options) {
  using Stage = AtomicWriteFailure::Stage;
  const std::string temp = temp_path_for(path, options.temp_name);
  auto fail = [&](Stage stage, int error) {
    return std::unexpected(AtomicWriteFailure{stage, error_text(error), temp});
  };
  // A NUL would end the path at the system call: the temporary file and the rename would both
  // land on the text before it, another file than the one named.
  if (path.find('\0') != std::string::npos) return fail(Stage::Create, EINVAL);
  UniqueFd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
  if (!fd) return fail(Stage::Create, errno);
  Stage stage = Stage::Write;
  int error = keep_target_mode(fd.get(), path);
  if (error == 0) error = write_all(fd.get(), bytes);
  // The data reaches the disk before the rename makes it visible under the target's name,
  // so a crash leaves either the old file or the whole new one.
  if (error == 0) {
    stage = Stage::Sync;
    if (::fsync(fd.get()) != 0) error = errno;
  }
  if (const int closed = fd.close(); error == 0 && closed != 0) {
    stage = Stage::Sync;
    error = closed;
  }
  if (error != 0) {
    ::unlink(temp.c_str());
    return fail(stage, error);
  }
  if (const int published = publish(temp, path, options.exclusive); published != 0) {
    ::unlink(temp.c_str());
    return fail(options.exclusive && published == EEXIST ? Stage::Exists : Stage::Rename,
                published);
  }
  // The rename lives in the directory; until the directory is synced a crash may bring the
  // old entry back.
  if (const int synced = sync_directory(directory_of(path)); synced != 0)
    return fail(Stage::SyncDirectory, synced);
  return {};
}

}  // namespace verided::core
