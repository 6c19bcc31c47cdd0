/*
 * Checks and mends a trust directory on disk. repair recreates missing directories, compares
 * manifest counts with the files present and looks for anchors without a record, gathering
 * everything in one report. migrate_project copies the genesis record, relinks the anchors by
 * creation time and stamps the manifest last, under the directory lock.
 */
#include "dravel/maintenance.hpp"

#include <algorithm>
#include <chrono>

#include <fmt/format.h>

#include "core/result_try.hpp"
#include "dravel/identifier.hpp"
#include "dravel/locking.hpp"
#include "dravel/record_json.hpp"

namespace verided::dravel {

namespace maintenance_ops {

namespace fs = std::filesystem;

core::UtcNanos utc_now() {
  return std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
}

// Looks at the entry itself without following links, so a dangling symbolic link counts as
// present; a path that cannot be examined counts as absent.
bool path_exists(const fs::path& path) {
  std::error_code ec;
  const auto type = fs::symlink_status(path, ec).type();
  return !ec && type != fs::file_type::not_found && type != fs::file_type::none;
}

// One count against the files on disk: the mismatch line, fixed in place unless dry.
void reconcile_count(std::string_view field, std::uint64_t& stored, std::uint64_t actual, bool dry_run,
                     RepairReport& report) {
  if (stored == actual) return;
  std::string line = fmt::format("{} mismatch: manifest says {}, actual files {}", field, stored, actual);
  ++report.issues_found;
  // With 5 stored and 3 files, a dry run reports the mismatch and leaves 5; otherwise the stored
  // count becomes 3 and the line ends in " -- fixed".
  if (!dry_run) {
    stored = actual;
    line += " -- fixed";
    ++report.issues_fixed;
  }
  report.details.push_back(std::move(line));
}

// The record file an anchor names, when its type names a record kind and its id is a
// usable file name.
std::optional<fs::path> anchored_record_file(const fs::path& trust_dir, const AnchorRecord& anchor) {
  const char* folder = anchor.anchor_type == "decision"    ? "decisions"
                       : anchor.anchor_type == "milestone" ? "milestones"
                                                           : nullptr;
  // No value means there is nothing to check and the caller skips the anchor; the empty path
  // returned for an unusable id makes the caller report it as orphaned.
  if (!folder) return std::nullopt;
  // The id becomes part of a path, so it is checked first; one such as "../x" must not lead out of
  // the folder.
  if (!validate_identifier(anchor.record_id, "")) return fs::path();
  return trust_dir / folder / (anchor.record_id + ".json");
}

// Problems found here are reported, not repaired, so issues_found can exceed issues_fixed even
// after a full repair.
DravelResult<void> report_orphans(const fs::path& trust_dir, RepairReport& report) {
  const fs::path anchors = trust_dir / "anchors";
  std::error_code ec;
  if (!fs::is_directory(anchors, ec)) return {};
  VERIDED_TRY(files, list_json_files(anchors, false));
  for (const fs::path& file : *files) {
    auto anchor = read_json_record<AnchorRecord>(file);
    if (!anchor) {
      // An anchor that cannot be read cannot be checked either: a report without it would
      // call a damaged project sound.
      report.details.push_back(
          fmt::format("unreadable anchor: {}: {}", file.string(), anchor.error().to_string()));
      ++report.issues_found;
      continue;
    }
    const std::optional<fs::path> record = anchored_record_file(trust_dir, *anchor);
    if (!record) continue;
    if (record->empty() || !path_exists(*record)) {
      report.details.push_back(fmt::format("orphaned anchor: {} references missing {} record {}", anchor->anchor_id,
                                           anchor->anchor_type, anchor->record_id));
      ++report.issues_found;
    }
  }
  return {};
}

// Keeps a record with the file it came from, so that after sorting a relinked record is written
// back to its own file.
struct ListedAnchor {
  fs::path path;
  AnchorRecord record;
};

}  // namespace maintenance_ops

std::uint64_t count_json_files(const std::filesystem::path& dir) {
  auto files = list_json_files(dir, true);
  return files ? files->size() : 0;
}

std::string MigrationReport::to_pretty_json() const {
  return pretty_text(OrderedObject()
                         .add("was_needed", Json(was_needed))
                         .add("was_successful", Json(was_successful))
                         .add("anchors_migrated", Json(static_cast<std::int64_t>(anchors_migrated)))
                         .add("parent_chain_reconstructed", Json(parent_chain_reconstructed))
                         .add_texts("errors", errors)
                         .take());
}

DravelResult<RepairReport> TrustProject::repair(bool dry_run) {
  using namespace maintenance_ops;
  RepairReport report;
  for (const char* name : kRequiredSubdirectories) {
    if (path_exists(trust_dir / name)) continue;
    ++report.issues_found;
    if (dry_run) {
      report.details.push_back(fmt::format("missing directory: {}", name));
      continue;
    }
    std::error_code ec;
    fs::create_directories(trust_dir / name, ec);
    if (ec) return unexpected(DravelError::io(ec));
    report.details.push_back(fmt::format("recreated missing directory: {}", name));
    ++report.issues_fixed;
  }
  // A dry run works on a copy, so nothing in memory changes either.
  ProjectManifest counted = manifest;
  reconcile_count("decision_count", counted.decision_count, count_json_files(trust_dir / "decisions"), dry_run, report);
  reconcile_count("milestone_count", counted.milestone_count, count_json_files(trust_dir / "milestones"), dry_run,
                  report);
  reconcile_count("anchor_count", counted.anchor_count, count_json_files(trust_dir / "anchors"), dry_run, report);
  // Runs before the manifest is replaced, so a failed anchor listing leaves the counts in memory
  // and in manifest.json as they were.
  if (auto orphans = report_orphans(trust_dir, report); !orphans) return unexpected(std::move(orphans.error()));
  // A recreated directory or a corrected count leads to a manifest write with a new updated_at;
  // reported anchors alone do not.
  if (dry_run || report.issues_fixed == 0) return report;
  manifest = std::move(counted);
  manifest.updated_at = utc_now();
  if (auto w = write_json_record(trust_dir / "manifest.json", manifest); !w) return unexpected(std::move(w.error()));
  return report;
}

// The migrated_at stamp marks the work as done. A run that fails before writing it can be
// repeated: the next one keeps an existing genesis copy and rewrites just the anchors whose parent
// still differs.
DravelResult<MigrationReport> migrate_project(const std::filesystem::path& trust_dir) {
  using namespace maintenance_ops;
  VERIDED_TRY(manifest, read_json_record<ProjectManifest>(trust_dir / "manifest.json"));
  MigrationReport report;
  if (manifest->metadata.contains("migrated_at")) {
    report.was_successful = true;
    return report;
  }
  // Checked before the chains directory is created, so a directory without a genesis record is
  // left as it was.
  if (!path_exists(trust_dir / "genesis.json")) {
    return unexpected(DravelError::text(DravelError::Kind::Migration, "genesis.json not found in project directory"));
  }
  std::error_code ec;
  fs::create_directories(trust_dir / "chains", ec);
  if (ec) return unexpected(DravelError::io(ec));
  if (!path_exists(trust_dir / "chains" / "genesis.json")) {
    VERIDED_TRY(genesis, read_file_bytes(trust_dir / "genesis.json"));
    if (auto w = atomic_write(trust_dir / "chains" / "genesis.json", *genesis); !w) return unexpected(std::move(w.error()));
  }

  std::vector<ListedAnchor> anchors;
  if (fs::is_directory(trust_dir / "anchors", ec)) {
    VERIDED_TRY(files, list_json_files(trust_dir / "anchors", false));
    for (const fs::path& file : *files) {
      auto anchor = read_json_record<AnchorRecord>(file);
      // An unreadable anchor is left out of the chain, which then links its neighbours; its entry
      // in errors makes was_successful false at the end.
      if (!anchor) {
        report.errors.push_back(fmt::format("cannot parse anchor {}: {}", file.string(), anchor.error().to_string()));
        continue;
      }
      anchors.push_back(ListedAnchor{file, std::move(*anchor)});
    }
  }
  // Anchors with equal created_at keep their listing order.
  std::stable_sort(anchors.begin(), anchors.end(), [](const ListedAnchor& a, const ListedAnchor& b) {
    return a.record.created_at < b.record.created_at;
  });
  std::optional<std::string> previous;
  for (ListedAnchor& anchor : anchors) {
    // For anchors A, B and C in creation order the parents become none, A and B. Files already
    // linked that way are not written again, though they still count in anchors_migrated.
    if (anchor.record.parent_anchor_id != previous) {
      anchor.record.parent_anchor_id = previous;
      if (auto w = write_json_record(anchor.path, anchor.record); !w) return unexpected(std::move(w.error()));
      report.parent_chain_reconstructed = true;
    }
    ++report.anchors_migrated;
    previous = anchor.record.anchor_id;
  }

  VERIDED_TRY(lock, FileLock::acquire(trust_dir / ".lock", kDirectoryLockTimeout));
  // Read again under the lock, because another writer may have changed the manifest since the
  // first read; stamping the earlier copy would undo that change.
  VERIDED_TRY(current, read_json_record<ProjectManifest>(trust_dir / "manifest.json"));
  const core::UtcNanos now = utc_now();
  current->metadata.emplace("migrated_at", Json(core::rfc3339_utc(core::UtcTime::from(now))));
  current->updated_at = now;
  if (auto w = write_json_record(trust_dir / "manifest.json", *current); !w) return unexpected(std::move(w.error()));
  report.was_needed = true;
  report.was_successful = report.errors.empty();
  return report;
}

}  // namespace verided::dravel
