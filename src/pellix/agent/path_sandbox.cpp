#include "pellix/agent/path_sandbox.hpp"

#include <pwd.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <system_error>

#include "core/control_chars.hpp"

namespace verided::pellix::agent {

namespace fs = std::filesystem;

namespace {

constexpr std::array<std::string_view, 4> kSandboxHomeEntries{".ssh", ".gnupg", ".aws", ".kube"};
constexpr std::array<std::string_view, 4> kSandboxSystemEntries{"/etc", "/proc", "/sys", "/dev"};

PathSandboxError sandbox_resolution(std::string detail) {
  return PathSandboxError{PathSandboxError::Kind::Resolution, std::move(detail), {}};
}

std::string sandbox_failure_detail(const fs::path& path, const std::error_code& error) {
  return path.string() + ": " + error.message();
}

void append_unique(std::vector<fs::path>& deny, fs::path entry) {
  for (const fs::path& known : deny)
    if (known == entry) return;
  deny.push_back(std::move(entry));
}

// The home entries as joined, and beside each the forms a canonical candidate can take:
// the entry under the resolved home (a linked home, a $HOME holding ".."; this covers an
// entry not made yet) and the entry itself resolved (an entry that is a link).
void append_home_entries(const fs::path& home, std::vector<fs::path>& deny) {
  std::error_code home_error;
  fs::path resolved_home = fs::canonical(home, home_error);
  for (std::string_view name : kSandboxHomeEntries) {
    fs::path joined = home / name;
    deny.push_back(joined);
    if (!home_error) append_unique(deny, resolved_home / name);
    std::error_code error;
    fs::path resolved = fs::canonical(joined, error);
    if (!error) append_unique(deny, std::move(resolved));
  }
}

void append_system_entries(std::vector<fs::path>& deny) {
  for (std::string_view name : kSandboxSystemEntries) {
    std::error_code error;
    fs::path resolved = fs::canonical(fs::path(name), error);
    if (!error) deny.push_back(std::move(resolved));
  }
}

// An existing path resolved whole; a path still to be created as its resolved parent
// joined with its final name.
Result<fs::path, PathSandboxError> sandbox_candidate(std::string_view text) {
  // The system calls below would judge the path cut at a NUL: another file than the one
  // the caller then opens.
  if (core::utf8::has_control_or_break(text))
    return std::unexpected(sandbox_resolution("path holds a control character"));
  fs::path path(text);
  std::error_code error;
  if (fs::exists(fs::status(path, error))) {
    fs::path resolved = fs::canonical(path, error);
    if (error) return std::unexpected(sandbox_resolution(sandbox_failure_detail(path, error)));
    return resolved;
  }
  fs::path parent = path.parent_path();
  if (parent.empty()) {
    // A bare name lives in the working directory.
    if (!path.has_filename() || path.filename() == "." || path.filename() == "..")
      return std::unexpected(sandbox_resolution("no parent: " + std::string(text)));
    parent = ".";
  }
  fs::path resolved_parent = fs::canonical(parent, error);
  if (error) return std::unexpected(sandbox_resolution(sandbox_failure_detail(parent, error)));
  fs::path name = path.filename();
  if (name.empty() || name == "." || name == "..")
    return std::unexpected(sandbox_resolution("no filename: " + std::string(text)));
  return resolved_parent / name;
}

}  // namespace

namespace path_sandbox {

std::optional<fs::path> user_home() {
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') return fs::path(home);
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr ||
      found->pw_dir == nullptr || *found->pw_dir == '\0')
    return std::nullopt;
  return fs::path(found->pw_dir);
}

bool starts_with_components(const fs::path& path, const fs::path& prefix) {
  auto p = path.begin();
  for (auto q = prefix.begin(); q != prefix.end(); ++q, ++p) {
    // A trailing separator shows as an empty last component; it asks for nothing more.
    if (q->empty() && std::next(q) == prefix.end()) return true;
    if (p == path.end() || *p != *q) return false;
  }
  return true;
}

}  // namespace path_sandbox

Result<PathSandbox, PathSandboxError> PathSandbox::create(std::string_view project_root,
                                                          std::optional<fs::path> home) {
  if (core::utf8::has_control_or_break(project_root))
    return std::unexpected(sandbox_resolution("project root holds a control character"));
  std::error_code error;
  fs::path root = fs::canonical(fs::path(project_root), error);
  if (error) return std::unexpected(sandbox_resolution(std::string(project_root) + ": " + error.message()));
  if (!home) home = path_sandbox::user_home();
  std::vector<fs::path> deny;
  if (home) append_home_entries(*home, deny);
  append_system_entries(deny);
  return PathSandbox(std::move(root), std::move(deny));
}

Result<std::string, PathSandboxError> PathSandbox::validate(std::string_view path) const {
  auto candidate = sandbox_candidate(path);
  if (!candidate) return std::unexpected(std::move(candidate.error()));
  if (!path_sandbox::starts_with_components(*candidate, root_))
    return std::unexpected(PathSandboxError{PathSandboxError::Kind::Traversal, std::string(path), root_.string()});
  for (const fs::path& entry : deny_) {
    if (path_sandbox::starts_with_components(*candidate, entry))
      return std::unexpected(PathSandboxError{PathSandboxError::Kind::Denied, std::string(path), entry.string()});
  }
  return candidate->string();
}

}  // namespace verided::pellix::agent
