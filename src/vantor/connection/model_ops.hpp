// The results and options of the model operations of a transaction (create, upsert, read,
// read_one, list, count, update, delete, compare-and-set; see VantorTransaction): what an
// update or delete did, what a compare-and-set did, and the paging of a list. Plain values.
#pragma once

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vantor/query/filter.hpp"

namespace verided::vantor::connection {

// What an update or delete by key did: wrote rows; wrote nothing though the row is there
// for the tenant (and the caller's clearance); or found no such row.
struct WriteOutcome {
  enum class Kind : std::uint8_t { Applied, Unchanged, NoMatch };
  Kind kind = Kind::NoMatch;
  std::uint64_t rows_affected = 0;

  static WriteOutcome applied(std::uint64_t rows) { return {Kind::Applied, rows}; }
  static WriteOutcome unchanged() { return {Kind::Unchanged, 0}; }
  static WriteOutcome no_match() { return {Kind::NoMatch, 0}; }
  // "applied", "unchanged", "no_match".
  std::string_view name() const;
  friend bool operator==(const WriteOutcome&, const WriteOutcome&) = default;
};

// What a compare-and-set did: moved the row from the expected revision to the next (the
// write commits with the transaction); found the row at another revision; or found no
// row visible to the caller.
struct CasOutcome {
  enum class Kind : std::uint8_t { AppliedPendingCommit, RevisionConflict, NoVisibleRow };
  Kind kind = Kind::NoVisibleRow;
  std::int64_t previous_revision = 0;  // AppliedPendingCommit only
  std::int64_t next_revision = 0;      // AppliedPendingCommit only

  static CasOutcome applied(std::int64_t previous) { return {Kind::AppliedPendingCommit, previous, previous + 1}; }
  static CasOutcome conflict() { return {Kind::RevisionConflict, 0, 0}; }
  static CasOutcome no_visible_row() { return {Kind::NoVisibleRow, 0, 0}; }
  // "applied_pending_commit", "revision_conflict", "no_visible_row".
  std::string_view name() const;
  friend bool operator==(const CasOutcome&, const CasOutcome&) = default;
};

// The list of a transaction: conditions (may be empty), ordering, paging and row locks.
struct ListOptions {
  std::vector<query::FilterCondition> conditions;
  std::optional<std::string> order_by;
  bool descending = false;
  std::optional<std::int64_t> limit;  // absent: no limit
  std::optional<std::int64_t> offset;
  bool include_deleted = false;
  bool for_update = false;
};

}  // namespace verided::vantor::connection
