/*
 * Reads and writes ledger entries, whose content is an object with a single member named after the
 * kind of record it holds. An entry is read through its json_record(), which reaches the content
 * through the FieldReader at the end and then read_content. That function handles the braces and
 * refusals, and leaves the name and body to read_ledger_content_body. Writing mirrors this, with
 * the entry's members listed by hand.
 */
#include "pellix/agents/records/ledger_entry.hpp"

#include <algorithm>

#include "pellix/agents/records/internal/write_record.hpp"

namespace verided::pellix::agents {
namespace {

using Content = LedgerEntryContent;
namespace j = core::json;

// Returns the size of kKindNames for an unknown name, so callers must compare against it before
// casting to Kind.
std::size_t find_kind(std::string_view name) {
  const auto& names = Content::kKindNames;
  return static_cast<std::size_t>(std::find(names.begin(), names.end(), name) - names.begin());
}

bool read_content(j::Reader& r, Content& out);

}  // namespace

bool read_ledger_content_body(j::Reader& r, Content& out) {
  bool first = true;
  bool more = false;
  std::string_view key;
  if (!r.map_next_key(first, more, key)) return false;
  if (!more) return r.fail_peek(j::msg::kExpectedValue);
  const std::size_t index = find_kind(key);
  // The name is checked before the colon and body are read, so an unknown name is what gets
  // reported even if the rest is malformed.
  if (index == Content::kKindNames.size()) return r.fail_here(j::detail::unknown_variant(key, Content::kKindNames));
  if (!r.map_colon()) return false;
  // Relies on kKindNames following the order of Kind: "PolicyDecision" is found at index 2 and
  // becomes the enumerator with value 2.
  out.kind = static_cast<Content::Kind>(index);
  return r.read_json(out.body);
}

namespace {

bool read_content(j::Reader& r, Content& out) {
  const int c = r.peek();
  if (c < 0) return r.fail_peek(j::msg::kEofValue);
  // A bare string never succeeds; the lookup only decides which refusal is given, unknown name or
  // known name without a body.
  if (c == '"') {
    std::string_view name;
    if (!j::detail::read_text(r, name)) return false;
    if (find_kind(name) == Content::kKindNames.size()) {
      return r.fail_here(j::detail::unknown_variant(name, Content::kKindNames));
    }
    return r.fail_here(j::detail::kUnitVariantForNewtype);
  }
  if (c != '{') return r.fail_peek(j::msg::kExpectedValue);
  if (!r.enter_nested()) return false;
  r.bump();
  if (!read_ledger_content_body(r, out)) return false;
  const int end = r.peek();
  // Only one member is allowed: in {"Evidence":1,"TrustBlock":2} the reader meets the comma here
  // and refuses it.
  if (end != '}') return r.fail_peek(end < 0 ? j::msg::kEofObject : j::msg::kExpectedValue);
  r.bump();
  r.leave_nested();
  return true;
}

}  // namespace

void write_json(std::string& out, const Content& content) {
  out += '{';
  records::key(out, Content::kKindNames[static_cast<std::size_t>(content.kind)]);
  j::write(out, content.body);
  out += '}';
}

// Keep the members and their order in step with LedgerEntry::json_record(), which drives reading
// but not this writer.
void write_json(std::string& out, const LedgerEntry& entry) {
  out += '{';
  records::write_member(out, "entry_id", entry.entry_id);
  records::write_member(out, "sequence", entry.sequence);
  // The key is written even without a previous hash, with null as its value.
  records::key(out, "prev_entry_hash");
  if (entry.prev_entry_hash) {
    j::write_string(out, *entry.prev_entry_hash);
  } else {
    out += "null";
  }
  records::write_member(out, "entry_hash", entry.entry_hash);
  records::write_member(out, "content", entry.content);
  records::write_member(out, "nonce", entry.nonce);
  out += '}';
}

void write_json(std::string& out, JudgeVerdict verdict) {
  j::write_string(out, kJudgeVerdictNames[static_cast<std::size_t>(verdict)]);
}

std::string Content::to_json() const { return records::to_text(*this); }
Result<Content, j::Error> Content::from_json(std::string_view text) { return j::read<Content>(text); }
std::string LedgerEntry::to_json() const { return records::to_text(*this); }
Result<LedgerEntry, j::Error> LedgerEntry::from_json(std::string_view text) { return j::read<LedgerEntry>(text); }

}  // namespace verided::pellix::agents

namespace verided::core::json {

// Defined in this file because read_content has internal linkage and cannot be reached from the
// header.
bool FieldReader<pellix::agents::LedgerEntryContent>::read(Reader& r, pellix::agents::LedgerEntryContent& out) {
  return pellix::agents::read_content(r, out);
}

}  // namespace verided::core::json
