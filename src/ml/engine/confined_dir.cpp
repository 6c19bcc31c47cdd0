/*
 * Walks from an open root descriptor down to a target directory, then reads, writes, lists or
 * removes one name there with the `*at` system calls. Each operation starts in `open_dir`, which
 * takes a fresh root descriptor from `root_fd` and opens one component after another; a file name
 * is checked with `plain_name` before it reaches the kernel. Both kinds of write meet in `put`,
 * while recursive removal goes through `empty_tree`. Copies of a store share one `Root`, whose
 * mutex covers the replacement and reopening of its descriptor and nothing else. Failures come
 * back as `io_error` values or as false.
 */
#include "ml/engine/confined_dir.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

#include <fmt/format.h>

#include "core/uuid.hpp"

namespace verided::ml::engine {

namespace {

// O_NOFOLLOW guards only the last component of a path. It covers the whole walk because each
// `openat` is given a single component.
constexpr int kDirFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// ENOTDIR counts as "NotFound", so a file or link standing where a directory is expected reads to
// callers like a missing one.
std::string errno_kind(int error) {
  switch (error) {
    case ENOENT:
    case ENOTDIR: return "NotFound";
    case EACCES:
    case EPERM:
    case EROFS: return "PermissionDenied";
    case EEXIST: return "AlreadyExists";
    case ENOSPC: return "StorageFull";
    default: return "Other";
  }
}

// A slash would let one component stand for several, ".." would climb out of the directory, and an
// embedded NUL would cut the name short at `c_str()`, so that the name checked and the name opened
// would differ.
bool plain_name(std::string_view c) {
  return !c.empty() && c != "." && c != ".." && c.find('/') == std::string_view::npos &&
         c.find('\0') == std::string_view::npos;
}

MlError not_plain(std::string_view where) {
  return MlError::invalid_input(fmt::format("path '{}' is not a plain name inside the store", where));
}

// `write` may take only part of the data: if it accepts 4 of 10 bytes, the next turn offers the
// remaining 6. A signal before any byte is written gives EINTR and a retry. On false, errno still
// holds the cause for the caller; empty data succeeds without a call.
bool write_fully(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace

MlError io_error(int error, std::string_view path) {
  return MlError::io(errno_kind(error),
                     fmt::format("{} at path {}", std::error_code(error, std::generic_category()).message(), path));
}

// The path is resolved by name here; afterwards operations start from the descriptor, so renaming
// the root directory does not redirect them. `root_` is kept for messages and for making a removed
// root again.
Result<ConfinedDir, MlError> ConfinedDir::open(const std::string& root) {
  std::error_code ec;
  std::filesystem::create_directories(root, ec);
  if (ec) return std::unexpected(io_error(ec.value(), root));
  // The root itself is the caller's choice and may be reached through a link; nothing
  // below it is.
  auto state = std::make_shared<Root>();
  state->fd = Fd(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!state->fd) return std::unexpected(io_error(errno, root));
  return ConfinedDir(root, std::move(state));
}

// The lock is held to the end because another thread, perhaps through a copy of this object, may
// be replacing `fd_->fd`; without it `openat` could use a descriptor number that has just been
// closed.
Result<Fd, MlError> ConfinedDir::root_fd(bool create) const {
  std::lock_guard lock(fd_->mu);
  struct stat st {};
  // A directory removed while still open has a link count of 0. Reads pass `create` as false and
  // so never bring a removed root back.
  if (create && ::fstat(fd_->fd.get(), &st) == 0 && st.st_nlink == 0) {
    // The root was removed behind the store's back: a write makes it again, as opening did.
    std::error_code ec;
    std::filesystem::create_directories(root_, ec);
    if (ec) return std::unexpected(io_error(ec.value(), root_));
    Fd fresh(::open(root_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fresh) return std::unexpected(io_error(errno, root_));
    fd_->fd = std::move(fresh);
  }
  // A new open file description each time: listing offsets and advisory locks belong to
  // descriptions, so handing out duplicates of one would tie callers together.
  Fd out(::openat(fd_->fd.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!out) return std::unexpected(io_error(errno, root_));
  return out;
}

std::string ConfinedDir::display(const RelPath& path) const {
  std::string out = root_;
  for (const auto& c : path) out += "/" + c;
  return out;
}

// For {"a", "b"} this opens "a" relative to the root and "b" relative to "a", closing each parent
// once its child is open. An empty path yields the root itself. Names are checked as they are
// reached, so with `create` the components before a bad one may already have been made.
Result<Fd, MlError> ConfinedDir::open_dir(const RelPath& path, bool create) const {
  auto root = root_fd(create);
  if (!root) return std::unexpected(root.error());
  Fd current = std::move(*root);
  RelPath walked;
  for (const auto& c : path) {
    walked.push_back(c);
    if (!plain_name(c)) return std::unexpected(not_plain(display(walked)));
    int next = ::openat(current.get(), c.c_str(), kDirFlags);
    if (next < 0 && errno == ENOENT && create) {
      // EEXIST means someone else made the directory between the two calls. The open that follows
      // still decides whether it is a real directory or a link.
      if (::mkdirat(current.get(), c.c_str(), 0777) != 0 && errno != EEXIST) {
        return std::unexpected(io_error(errno, display(walked)));
      }
      next = ::openat(current.get(), c.c_str(), kDirFlags);
    }
    // A refused link may be reported as ELOOP; turning it into ENOTDIR gives it the same
    // "NotFound" kind as any other non-directory.
    if (next < 0) return std::unexpected(io_error(errno == ELOOP ? ENOTDIR : errno, display(walked)));
    current = Fd(next);
  }
  return current;
}

// The order matters: the bytes are written and synced under the temporary name before the real
// name appears, and the directory is synced last so that the new entry reaches the disk too. The
// result of that last sync is not reported, since the file is already published by then.
Result<void, MlError> ConfinedDir::put(const RelPath& dir, const std::string& name, std::string_view bytes,
                                       bool exclusive, bool create_dirs) const {
  if (!plain_name(name)) return std::unexpected(not_plain(display(dir) + "/" + name));
  auto d = open_dir(dir, create_dirs);
  if (!d) return std::unexpected(d.error());
  const std::string target = display(dir) + "/" + name;
  // The temporary file sits in the target directory because neither a rename nor a hard link can
  // cross file systems. The random part keeps concurrent writers of one name apart.
  const std::string temp = "." + name + ".tmp." + verided::core::Uuid::new_v4().to_string();
  Fd out(::openat(d->get(), temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
  if (!out) return std::unexpected(io_error(errno, target));
  bool ok = write_fully(out.get(), bytes) && ::fsync(out.get()) == 0;
  // Exclusive: the link fails when the name exists, so two writers never both publish it.
  ok = ok && (exclusive ? ::linkat(d->get(), temp.c_str(), d->get(), name.c_str(), 0) == 0
                        : ::renameat(d->get(), temp.c_str(), d->get(), name.c_str()) == 0);
  // Saved before the clean-up, because `unlinkat` may overwrite errno.
  const int error = errno;
  // A successful rename has used up the temporary name, but a successful link leaves the file with
  // two names, so the exclusive case removes the temporary one on success as well.
  if (!ok || exclusive) (void)::unlinkat(d->get(), temp.c_str(), 0);
  if (!ok) return std::unexpected(io_error(error, target));
  (void)::fsync(d->get());
  return {};
}

Result<void, MlError> ConfinedDir::write_file(const RelPath& dir, const std::string& name, std::string_view bytes,
                                              bool create_dirs) const {
  return put(dir, name, bytes, false, create_dirs);
}

Result<void, MlError> ConfinedDir::create_file(const RelPath& dir, const std::string& name,
                                               std::string_view bytes) const {
  return put(dir, name, bytes, true, true);
}

Result<std::string, MlError> ConfinedDir::read_file(const RelPath& dir, const std::string& name) const {
  const std::string target = display(dir) + "/" + name;
  if (!plain_name(name)) return std::unexpected(not_plain(target));
  auto d = open_dir(dir, false);
  if (!d) return std::unexpected(d.error());
  Fd in(::openat(d->get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!in) return std::unexpected(io_error(errno, target));
  struct stat st {};
  if (::fstat(in.get(), &st) != 0) return std::unexpected(io_error(errno, target));
  std::string bytes;
  // The size is only a first guess, as the file may change while it is read; the loop runs until
  // `read` returns 0. A 10-byte file is read in one go, the buffer grows to 4106, the next read
  // finds the end, and the result is cut back to 10.
  bytes.resize(static_cast<std::size_t>(st.st_size));
  std::size_t got = 0;
  while (true) {
    // Room must be left before each read: a request for zero bytes also returns 0 and would be
    // taken for the end of the file.
    if (got == bytes.size()) bytes.resize(bytes.size() + 4096);
    const ssize_t n = ::read(in.get(), bytes.data() + got, bytes.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(io_error(errno, target));
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  bytes.resize(got);
  return bytes;
}

Result<void, MlError> ConfinedDir::remove_file(const RelPath& dir, const std::string& name) const {
  const std::string target = display(dir) + "/" + name;
  if (!plain_name(name)) return std::unexpected(not_plain(target));
  auto d = open_dir(dir, false);
  if (!d) return std::unexpected(d.error());
  // Without AT_REMOVEDIR this refuses a directory, and for a link it removes the link and not its
  // target.
  if (::unlinkat(d->get(), name.c_str(), 0) != 0) return std::unexpected(io_error(errno, target));
  return {};
}

namespace {

// Empties the directory `fd` (its contents only), never following a link.
bool empty_tree(int fd) {
  // `closedir` closes the descriptor it was given, so the listing runs on one of its own and `fd`
  // stays usable for the removals below.
  DIR* d = ::fdopendir(::openat(fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!d) return false;
  // Names are gathered first and removed after the listing is closed, because changing a directory
  // during `readdir` may make entries appear or vanish unpredictably.
  std::vector<std::pair<std::string, bool>> entries;
  while (const dirent* e = ::readdir(d)) {
    const std::string_view n(e->d_name);
    if (n == "." || n == "..") continue;
    struct stat st {};
    const bool dir = ::fstatat(fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
    entries.emplace_back(std::string(n), dir);
  }
  ::closedir(d);
  bool ok = true;
  for (const auto& [name, dir] : entries) {
    if (dir) {
      Fd sub(::openat(fd, name.c_str(), kDirFlags));
      // `ok` stands last in these expressions so that a failure earlier in the loop does not
      // short-circuit the removal of the remaining entries.
      ok = sub && empty_tree(sub.get()) && ok;
      ok = ::unlinkat(fd, name.c_str(), AT_REMOVEDIR) == 0 && ok;
    } else {
      ok = ::unlinkat(fd, name.c_str(), 0) == 0 && ok;
    }
  }
  return ok;
}

}  // namespace

Result<void, MlError> ConfinedDir::remove_tree(const RelPath& path) const {
  // An empty path means the root, which is never removed through this call.
  if (path.empty()) return std::unexpected(not_plain(root_));
  const RelPath parent(path.begin(), path.end() - 1);
  auto p = open_dir(parent, false);
  if (!p) return std::unexpected(p.error());
  auto d = open_dir(path, false);
  if (!d) return std::unexpected(d.error());
  const int before = errno;
  if (!empty_tree(d->get()) || ::unlinkat(p->get(), path.back().c_str(), AT_REMOVEDIR) != 0) {
    return std::unexpected(io_error(errno != before ? errno : EIO, display(path)));
  }
  return {};
}

bool ConfinedDir::remove_empty_dir(const RelPath& path) const {
  if (path.empty()) return false;
  auto p = open_dir(RelPath(path.begin(), path.end() - 1), false);
  // `open_dir` has checked only the parent's components, so the last name needs its own check. The
  // kernel refuses a directory with entries, which makes the emptiness test and the removal one
  // step.
  return p && plain_name(path.back()) && ::unlinkat(p->get(), path.back().c_str(), AT_REMOVEDIR) == 0;
}

Result<std::vector<DirEntry>, MlError> ConfinedDir::list(const RelPath& path) const {
  auto d = open_dir(path, false);
  if (!d) return std::unexpected(d.error());
  DIR* dir = ::fdopendir(::openat(d->get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir) return std::unexpected(io_error(errno, display(path)));
  std::vector<DirEntry> out;
  while (true) {
    // `readdir` returns null both at the end and on an error; only an errno cleared beforehand
    // tells the two apart.
    errno = 0;
    const dirent* e = ::readdir(dir);
    if (!e) {
      const int error = errno;
      ::closedir(dir);
      if (error != 0) return std::unexpected(io_error(error, display(path)));
      return out;
    }
    const std::string_view n(e->d_name);
    if (n == "." || n == "..") continue;
    struct stat st {};
    // An entry that vanishes before this call is still listed, with `is_dir` false.
    const bool is_dir = ::fstatat(d->get(), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
    out.push_back({std::string(n), is_dir});
  }
}

bool ConfinedDir::file_exists(const RelPath& dir, const std::string& name) const {
  if (!plain_name(name)) return false;
  auto d = open_dir(dir, false);
  struct stat st {};
  // The entry itself is tested, so a dangling link or a directory of that name also counts as
  // existing.
  return d && ::fstatat(d->get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}

Result<std::uint64_t, MlError> ConfinedDir::file_size(const RelPath& dir, const std::string& name) const {
  const std::string target = display(dir) + "/" + name;
  if (!plain_name(name)) return std::unexpected(not_plain(target));
  auto d = open_dir(dir, false);
  if (!d) return std::unexpected(d.error());
  struct stat st {};
  if (::fstatat(d->get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return std::unexpected(io_error(errno, target));
  if (S_ISLNK(st.st_mode)) return std::unexpected(io_error(ELOOP, target));
  return static_cast<std::uint64_t>(st.st_size);
}

bool ConfinedDir::dir_exists(const RelPath& path) const { return open_dir(path, false).has_value(); }

// `flock` belongs to the open file description, and `open_dir` makes a new one per call, so
// threads of this process exclude each other as well as other processes. The lock lasts as long as
// the returned descriptor; taking the same directory again while holding it would block forever.
Result<Fd, MlError> ConfinedDir::lock_dir(const RelPath& path) const {
  auto opened = open_dir(path, true);
  if (!opened) return std::unexpected(opened.error());
  Fd d = std::move(*opened);
  while (::flock(d.get(), LOCK_EX) != 0) {
    if (errno != EINTR) return std::unexpected(io_error(errno, display(path)));
  }
  return d;
}

}  // namespace verided::ml::engine
