// Ledger entries: one element of the append-only, hash-linked trust ledger with its content
// (evidence, a trust block or a policy decision), its number, time and the digests that
// link it to the entry before. One text writer and one text reader; unknown members of an
// entry are skipped. Plain values; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/json/json.hpp"
#include "core/json/record.hpp"
#include "core/result.hpp"
#include "core/time.hpp"
#include "core/uuid.hpp"
#include "vrix/chain_records.hpp"
#include "vrix/record_fields.hpp"

namespace verided::vrix {

struct LedgerEvidence {
  static constexpr std::string_view kVariant = "Evidence";
  static constexpr bool kNewtype = true;
  core::json::Json payload;
  friend bool operator==(const LedgerEvidence&, const LedgerEvidence&) = default;
};
struct LedgerTrustBlock {
  static constexpr std::string_view kVariant = "TrustBlock";
  static constexpr bool kNewtype = true;
  TrustBlock block;
  friend bool operator==(const LedgerTrustBlock&, const LedgerTrustBlock&) = default;
};
struct LedgerPolicyDecision {
  static constexpr std::string_view kVariant = "PolicyDecision";
  static constexpr bool kNewtype = true;
  core::json::Json payload;
  friend bool operator==(const LedgerPolicyDecision&, const LedgerPolicyDecision&) = default;
};

// {"Evidence": value}, {"TrustBlock": block} or {"PolicyDecision": value}.
using LedgerContent = std::variant<LedgerEvidence, LedgerTrustBlock, LedgerPolicyDecision>;
void write_ledger_content(std::string& out, const LedgerContent& content);
std::string_view variant_name(const LedgerContent& content);

struct LedgerEntry {
  core::Uuid entry_id;
  std::uint64_t sequence = 0;
  std::optional<Digest> prev_entry_hash;  // null for a ledger's first entry
  Digest entry_hash{};
  LedgerContent content;
  core::UtcNanos timestamp{};

  void write_json(std::string& out) const;
  static Result<LedgerEntry, core::json::Error> deserialize(std::string_view text);

  static constexpr auto json_record() {
    using T = LedgerEntry;
    namespace j = core::json;
    return j::record<T>("LedgerEntry", j::required("entry_id", &T::entry_id), j::required("sequence", &T::sequence),
                        j::optional_member("prev_entry_hash", &T::prev_entry_hash),
                        j::required("entry_hash", &T::entry_hash), j::required("content", &T::content),
                        j::with_reader(j::required("timestamp", &T::timestamp), &fields::read_instant));
  }
  friend bool operator==(const LedgerEntry&, const LedgerEntry&) = default;
};

// "[" entries "," ... "]", oldest first: the ledger's export.
std::string export_entries(const std::vector<LedgerEntry>& entries);
Result<std::vector<LedgerEntry>, core::json::Error> read_entries(std::string_view text);

}  // namespace verided::vrix

namespace verided::core::json {

template <>
struct FieldReader<vrix::LedgerEvidence> {
  static bool read(Reader& r, vrix::LedgerEvidence& out) { return r.read_json(out.payload); }
};
template <>
struct FieldReader<vrix::LedgerPolicyDecision> {
  static bool read(Reader& r, vrix::LedgerPolicyDecision& out) { return r.read_json(out.payload); }
};
template <>
struct FieldReader<vrix::LedgerTrustBlock> {
  static bool read(Reader& r, vrix::LedgerTrustBlock& out) { return read_field(r, out.block); }
};
template <>
struct FieldReader<vrix::LedgerContent> {
  static bool read(Reader& r, vrix::LedgerContent& out) { return read_tagged_enum(r, out); }
};

}  // namespace verided::core::json
