// ConfinedDir: a store's root directory held open as a descriptor, and every file operation
// below it made relative to that descriptor one plain component at a time without following
// links. A symbolic link swapped in for a subdirectory, or left dangling, therefore fails
// the operation instead of leading it outside the root. Files are written whole through a
// temporary file in their own directory: replaced by a rename, or (exclusive) published by a
// hard link that fails when the name is taken, so a killed writer leaves the old file or
// the new one, never a part.
//
// Copies share the descriptor. Safe from any thread; callers serialise their own changes.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "core/unique_fd.hpp"
#include "ml/core/ml_error.hpp"

namespace verided::ml::engine {

using core::MlError;

// Io with the error's kind ("NotFound", "PermissionDenied", "AlreadyExists", "StorageFull"
// or "Other") and "{system text} at path {path}".
MlError io_error(int error, std::string_view path);

// A path below the root: its components, each a plain name.
using RelPath = std::vector<std::string>;

struct DirEntry {
  std::string name;
  bool is_dir = false;  // a directory itself, not a link to one
};

// Closes its descriptor when dropped.
using Fd = ::verided::core::UniqueFd;

class ConfinedDir {
 public:
  // Creates `root` with its missing parents and opens it (Io on failure).
  static Result<ConfinedDir, MlError> open(const std::string& root);

  const std::string& root() const { return root_; }
  // "root/a/b" for messages.
  std::string display(const RelPath& path) const;

  // The directory at `path`, opened for descriptor-relative work; with `create`, missing
  // components are made on the way.
  Result<Fd, MlError> open_dir(const RelPath& path, bool create) const;
  // With `create_dirs` off, a missing directory on the way fails (NotFound).
  Result<void, MlError> write_file(const RelPath& dir, const std::string& name, std::string_view bytes,
                                   bool create_dirs = true) const;
  // As write_file, but an existing `name` is left alone and reported as AlreadyExists.
  Result<void, MlError> create_file(const RelPath& dir, const std::string& name, std::string_view bytes) const;
  Result<std::string, MlError> read_file(const RelPath& dir, const std::string& name) const;
  // NotFound when absent.
  Result<void, MlError> remove_file(const RelPath& dir, const std::string& name) const;
  // The directory and everything below it; links inside are removed, never followed.
  Result<void, MlError> remove_tree(const RelPath& path) const;
  // Removes an empty directory; false when it is not there or not empty.
  bool remove_empty_dir(const RelPath& path) const;
  // The entries of a directory except "." and ".." (Io when it cannot be listed).
  Result<std::vector<DirEntry>, MlError> list(const RelPath& path) const;
  bool file_exists(const RelPath& dir, const std::string& name) const;
  // The size of a regular file, not followed through a link (Io when absent).
  Result<std::uint64_t, MlError> file_size(const RelPath& dir, const std::string& name) const;
  bool dir_exists(const RelPath& path) const;

  // Runs `f` holding an exclusive advisory lock on the directory `path` (created when
  // missing), so writers in other processes take turns with this one.
  template <class F>
  auto with_dir_lock(const RelPath& path, F&& f) const -> decltype(f());

 private:
  struct Root {
    std::mutex mu;
    Fd fd;
  };
  ConfinedDir(std::string root, std::shared_ptr<Root> fd) : root_(std::move(root)), fd_(std::move(fd)) {}
  Result<void, MlError> put(const RelPath& dir, const std::string& name, std::string_view bytes, bool exclusive,
                            bool create_dirs) const;
  // A new descriptor of the root; with `create`, a root removed since is made again first.
  Result<Fd, MlError> root_fd(bool create) const;
  Result<Fd, MlError> lock_dir(const RelPath& path) const;

  std::string root_;
  std::shared_ptr<Root> fd_;
};

template <class F>
auto ConfinedDir::with_dir_lock(const RelPath& path, F&& f) const -> decltype(f()) {
  auto held = lock_dir(path);
  if (!held) return std::unexpected(held.error());
  return f();
}

}  // namespace verided::ml::engine
