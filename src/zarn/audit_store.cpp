/*
 * Keeps audit events in append order, either in a vector or as JSON rows in a file, and reports
 * failures of both as AuditError. A file append serializes the event and hands the row to
 * line_file; reading goes the other way and parses the lines back into events. Counting a file
 * store reads the whole file, so count and read_all fail on the same content. A file store can
 * only be had from open_for_tier, which has made sure of the file by then.
 */
#include "zarn/audit_store.hpp"

#include <optional>
#include <utility>

#include <fmt/format.h>

#include "core/result_try.hpp"
#include "zarn/internal/line_file.hpp"

namespace verided::zarn {

namespace {

// Given to line_file::append_line as its test of a line, so writing and read_all judge a row by
// the same parser.
bool audit_store_parses(std::string_view line) { return static_cast<bool>(TieredAuditEvent::from_json(line)); }

AuditError audit_store_io(line_file::IoFailure failure) { return AuditError::io(std::move(failure.text)); }

}  // namespace

std::string AuditError::message() const {
  switch (kind) {
    case Kind::Io: return "audit I/O error: " + text;
    case Kind::Json: return "audit row JSON serialization failed: " + text;
    case Kind::NoStoreForTier:
      return fmt::format("no store configured for tier {}", governance::posture_tier_name(tier));
    case Kind::Verification: break;
  }
  // Verification leaves the switch to end here; without a default case, a compiler can still warn
  // about a new Kind that is not handled.
  return "audit chain verification error: " + text;
}

Result<void, AuditError> InMemoryTieredAuditStore::append(const TieredAuditEvent& event) {
  const std::lock_guard lock(mutex_);
  events_.push_back(event);
  return {};
}

Result<std::uint64_t, AuditError> InMemoryTieredAuditStore::count() const {
  const std::lock_guard lock(mutex_);
  return static_cast<std::uint64_t>(events_.size());
}

Result<std::vector<TieredAuditEvent>, AuditError> InMemoryTieredAuditStore::read_all() const {
  const std::lock_guard lock(mutex_);
  // The copy is made while the lock is held, so the caller gets a consistent snapshot that later
  // appends do not change.
  return events_;
}

Result<std::shared_ptr<FileAuditStore>, AuditError> FileAuditStore::open_for_tier(PostureTier tier, std::string path) {
  // Checked before the path is touched, so a refused tier leaves no file behind.
  if (tier == PostureTier::Zone4Delegated) return unexpected(AuditError::no_store(tier));
  if (auto made = line_file::ensure_file(path); !made) return unexpected(audit_store_io(std::move(made.error())));
  // The constructor is private, which rules out make_shared.
  return std::shared_ptr<FileAuditStore>(new FileAuditStore(tier, std::move(path)));
}

Result<void, AuditError> FileAuditStore::append(const TieredAuditEvent& event) {
  // The row is complete before the lock is taken.
  const std::string row = event.to_json();
  const std::lock_guard lock(append_mutex_);
  auto written = line_file::append_line(path_, row, audit_store_parses, {"zarn.audit", "zarn.audit.torn_tail"});
  if (!written) return unexpected(audit_store_io(std::move(written.error())));
  return {};
}

Result<std::uint64_t, AuditError> FileAuditStore::count() const {
  VERIDED_TRY(events, read_all());
  return static_cast<std::uint64_t>(events->size());
}

Result<std::vector<TieredAuditEvent>, AuditError> FileAuditStore::read_all() const {
  std::vector<TieredAuditEvent> events;
  std::optional<std::size_t> unparsed;  // byte length of the line that did not parse
  std::optional<AuditError> corrupt;
  auto read = line_file::read_lines(path_, [&](const line_file::Line& line) {
    // Empty lines are skipped even after a bad one: row, bad, empty still reads as one event,
    // while row, bad, row is corruption.
    if (line.text.empty()) return true;
    if (unparsed) {
      corrupt = AuditError::verification(fmt::format(
          "corrupt audit record in {} followed by {} more byte(s) of content — an unparseable line is tolerated "
          "ONLY as a torn final line from a crash, so this is corruption or tampering and the store refuses to report "
          "a silently truncated history (offending line: {} byte(s))",
          path_, line.text.size(), *unparsed));
      return false;
    }
    // Text that is not UTF-8 counts as unparseable; the empty Error is enough because only success
    // or failure is looked at below.
    auto event = line.utf8 ? TieredAuditEvent::from_json(line.text)
                           : Result<TieredAuditEvent, core::json::Error>(unexpected(core::json::Error{}));
    if (event) {
      events.push_back(std::move(*event));
    } else {
      unparsed = line.text.size();
    }
    return true;
  });
  if (!read) return unexpected(audit_store_io(std::move(read.error())));
  // Reached with unparsed set but corrupt empty when the bad line was the last with content; that
  // line is then left out of the result.
  if (corrupt) return unexpected(std::move(*corrupt));
  return events;
}

}  // namespace verided::zarn
