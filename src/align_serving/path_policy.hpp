// PathPolicy: the allowed root directories from which the inference engine may load a base
// model or an adapter. A load path passes only when it names an existing regular file that
// is not itself a symbolic link and whose canonical form lies inside one of the roots; the
// engine then loads from that canonical form. No policy at all means unrestricted loads; a
// policy built from no roots refuses every path.
//
// Immutable once built: any number of threads may test paths against one policy at once.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "align_serving/engine_error.hpp"
#include "core/result.hpp"

namespace verided::align_serving {

inline constexpr std::string_view kPathPolicyTarget = "verided.align.path_policy";
inline constexpr std::string_view kDenyAllMessage =
    "no allowed roots configured; this policy is deny-all (configure PathPolicy::with_roots to permit loads)";

class PathPolicy {
 public:
  // Each root canonicalised and required to be a directory, kept in the given order
  // (duplicates too); the first bad root refuses with PathNotAllowed and no policy is made.
  static Result<PathPolicy, EngineError> with_roots(const std::vector<std::string>& roots);

  // The path to load from: unchanged without a policy (the file system is not touched),
  // else the canonical path when the checks pass, or PathNotAllowed naming the first that
  // failed.
  static Result<std::filesystem::path, EngineError> check(const std::optional<PathPolicy>& policy,
                                                          std::string_view path);

  const std::vector<std::filesystem::path>& roots() const { return roots_; }

 private:
  std::vector<std::filesystem::path> roots_;
};

}  // namespace verided::align_serving
