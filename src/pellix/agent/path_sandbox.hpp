// PathSandbox: keeps the paths the file tools touch inside one project root and away from
// the places that hold credentials or system state (the user's SSH, GnuPG, AWS and
// Kubernetes directories; /etc, /proc, /sys, /dev).
//
// A path is judged by its canonical form at the moment of the check: an existing path is
// resolved whole (every link followed), a path still to be created by its resolved parent
// and its final name. Relative paths are resolved against the process's working
// directory. A later change on disk (a link swapped in after the check) is not seen; the
// caller opens the path without following links if it needs that.
//
// Thread safety: immutable after `create`; any thread.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "pellix/llm/service_errors.hpp"

namespace verided::pellix::agent {

using llm::PathSandboxError;

class PathSandbox {
 public:
  // The root resolved to its canonical form (it must exist), or Resolution with
  // "{root}: {system error}". `home` overrides the user's home directory (tests); by
  // default it is $HOME, else the password database's entry of the current user.
  static Result<PathSandbox, PathSandboxError> create(
      std::string_view project_root, std::optional<std::filesystem::path> home = std::nullopt);

  // The candidate's canonical form, or Traversal when it lies outside the root, Denied
  // when it lies under a deny entry (the first in order), Resolution when it cannot be
  // resolved.
  Result<std::string, PathSandboxError> validate(std::string_view path) const;

  const std::filesystem::path& project_root() const { return root_; }
  // The four home entries as joined, each followed by its forms under the resolved home
  // and resolved itself where those differ, then the canonical system directories that
  // exist.
  const std::vector<std::filesystem::path>& deny_paths() const { return deny_; }

 private:
  PathSandbox(std::filesystem::path root, std::vector<std::filesystem::path> deny)
      : root_(std::move(root)), deny_(std::move(deny)) {}

  std::filesystem::path root_;
  std::vector<std::filesystem::path> deny_;
};

namespace path_sandbox {
// $HOME when set and not empty, else the home directory of the current user's password
// entry, else nothing.
std::optional<std::filesystem::path> user_home();
// Whether `path` starts with `prefix` component by component ("/a/b" is not under "/a/bc").
bool starts_with_components(const std::filesystem::path& path, const std::filesystem::path& prefix);
}  // namespace path_sandbox

}  // namespace verided::pellix::agent
