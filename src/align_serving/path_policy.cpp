/*
 * Decides whether a file may be loaded, by resolving its path and requiring it to lie under one of
 * a fixed list of root directories. with_roots resolves the roots once, and check resolves each
 * candidate the same way, so the two can be compared component by component. Refusals come back as
 * path-not-allowed errors.
 */
#include "align_serving/path_policy.hpp"

#include <fmt/format.h>

#include <system_error>

#include "observability/diag.hpp"

namespace verided::align_serving {

namespace fs = std::filesystem;

namespace {

EngineError path_refusal(std::string message) { return EngineError::path_not_allowed(std::move(message)); }

// Component by component, so a sibling whose name merely starts with the root's name is
// outside it while the root itself is inside.
bool path_policy_contains(const fs::path& root, const fs::path& candidate) {
  auto r = root.begin();
  auto c = candidate.begin();
  for (; r != root.end(); ++r, ++c) {
    // The end test must come first, since c may run out before the root does: candidate "/srv"
    // against root "/srv/models".
    if (c == candidate.end() || *r != *c) return false;
  }
  return true;
}

}  // namespace

// One bad root fails the whole policy rather than being skipped. An empty list is accepted and
// yields a policy that refuses every path.
Result<PathPolicy, EngineError> PathPolicy::with_roots(const std::vector<std::string>& roots) {
  PathPolicy policy;
  policy.roots_.reserve(roots.size());
  for (const std::string& root : roots) {
    std::error_code ec;
    fs::path canonical = fs::canonical(fs::path(root), ec);
    if (ec)
      return unexpected(path_refusal(fmt::format("allowed root could not be canonicalised: {} ({})", root, ec.message())));
    fs::file_status status = fs::status(canonical, ec);
    if (ec || !fs::is_directory(status))
      return unexpected(path_refusal(fmt::format("allowed root is not a directory: {}", canonical.string())));
    policy.roots_.push_back(std::move(canonical));
  }
  return policy;
}

Result<fs::path, EngineError> PathPolicy::check(const std::optional<PathPolicy>& policy, std::string_view path) {
  // Without a policy the path is returned as given, neither resolved nor checked for existence.
  if (!policy) return fs::path(path);
  if (policy->roots_.empty()) return unexpected(path_refusal(std::string(kDenyAllMessage)));
  std::error_code ec;
  // Looks at the last component itself without following it, which is what lets a symlink be
  // recognised below. Links in parent directories are resolved later by canonical.
  fs::file_status own = fs::symlink_status(fs::path(path), ec);
  if (ec || own.type() == fs::file_type::not_found) {
    // A missing file may be reported by its type alone, so an error code is filled in to give the
    // message a cause.
    if (!ec) ec = std::make_error_code(std::errc::no_such_file_or_directory);
    return unexpected(path_refusal(fmt::format("path metadata unavailable (symlink check): {}", ec.message())));
  }
  if (fs::is_symlink(own)) return unexpected(path_refusal("symlinks are rejected on the load path"));
  if (!fs::is_regular_file(own)) return unexpected(path_refusal("only regular files are accepted on the load path"));
  fs::path canonical = fs::canonical(fs::path(path), ec);
  if (ec) return unexpected(path_refusal(fmt::format("canonicalisation failed: {}", ec.message())));
  for (const fs::path& root : policy->roots_) {
    // The resolved path is returned, so callers load what was compared with the roots and not the
    // spelling they were given.
    if (path_policy_contains(root, canonical)) return canonical;
  }
  observability::emit(observability::Level::Warn, kPathPolicyTarget,
                      "load path rejected \xe2\x80\x94 canonical path not under any allowed root",
                      {{"event", "path.rejected"}});
  return unexpected(path_refusal("canonical path is not contained in any allowed root"));
}

}  // namespace verided::align_serving
