// AuditSession: watches one directory tree while a piece of work is done. It records a
// snapshot of every regular file (path relative to the root and SHA-256 of its content) and
// the commit the tree's repository HEAD names when it starts, and later reports which files
// were added, modified or deleted since. It only reads the tree: the commit is read from the
// repository's own files, so nothing the scanned repository configures is ever run.
// A session is a plain value; concurrent use needs the caller's lock.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/time.hpp"
#include "dravel/error.hpp"

namespace verided::dravel {

enum class EntryKind : std::uint8_t { File };

struct SnapshotEntry {
  EntryKind kind = EntryKind::File;
  std::string hash;  // lower-case hex SHA-256 of the content
  bool operator==(const SnapshotEntry&) const = default;
};

// Ordered component by component.
using Snapshot = std::map<std::filesystem::path, SnapshotEntry>;

// Every regular file below the root (links are not followed), at most 10000 in path order
// (a warning line on stderr names how many were left out); unreadable entries are skipped.
DravelResult<Snapshot> snapshot_tree(const std::filesystem::path& root);

// The commit id HEAD names in the repository that holds `dir`, read from the repository's
// files (loose and packed refs, linked worktrees included); none when there is none.
std::optional<std::string> read_git_head(const std::filesystem::path& dir);

struct FileChange {
  enum class Kind : std::uint8_t { Added, Modified, Deleted };
  Kind kind;
  std::filesystem::path path;
  EntryKind entry_kind = EntryKind::File;
  std::string old_hash;  // Modified only
  std::string new_hash;  // Modified only
};

struct AuditSession {
  std::string id;  // random version-4 UUID
  std::filesystem::path scan_root;
  core::UtcNanos started_at{};
  std::optional<core::UtcNanos> ended_at;
  std::optional<std::string> git_head;
  Snapshot baseline;

  std::size_t file_count() const { return baseline.size(); }

  static DravelResult<AuditSession> start(const std::filesystem::path& scan_root);
  DravelResult<std::vector<FileChange>> compute_diff() const;
  DravelResult<void> end();
};

}  // namespace verided::dravel
