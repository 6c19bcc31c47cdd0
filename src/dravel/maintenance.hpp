// Maintenance of a trust directory: repair of a loaded project (missing subdirectories,
// manifest counts, orphaned anchors) and migration of a directory of the older layout
// (a trust-chain directory with the genesis copy, anchors relinked in creation order, the
// "migrated_at" stamp). Neither touches a signature: anchors sign only their record hash.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "dravel/anchors.hpp"
#include "dravel/error.hpp"

namespace verided::dravel {

struct RepairReport {
  std::vector<std::string> details;  // one line per issue, in the order found
  std::uint64_t issues_found = 0;
  std::uint64_t issues_fixed = 0;    // 0 on a dry run
};

struct MigrationReport {
  bool was_needed = false;
  bool was_successful = false;
  std::uint64_t anchors_migrated = 0;
  bool parent_chain_reconstructed = false;
  std::vector<std::string> errors;

  // Members in field order, indented by two blanks.
  std::string to_pretty_json() const;
};

// The subdirectories a project needs, in the order repair examines them.
inline constexpr const char* kRequiredSubdirectories[] = {
    "decisions", "milestones", "anchors", "chains", "delegates", "holds",
    "mirror/execution", "mirror/escalation", "mirror/intervention", "keys"};

// Entries named "*.json" in the directory, whatever they hold; 0 for anything unlistable.
std::uint64_t count_json_files(const std::filesystem::path& dir);

// Works on the path alone, without loading the project; takes the directory lock only for
// the final manifest rewrite.
DravelResult<MigrationReport> migrate_project(const std::filesystem::path& trust_dir);

}  // namespace verided::dravel
