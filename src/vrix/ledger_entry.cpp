/*
 * Writes ledger entries and their content as JSON text and reads them back. Writing appends to the
 * caller's string, partly through a RecordText and partly through writers given the string itself,
 * so a nested value must follow its key at once. Reading goes through the core JSON reader and the
 * member list that LedgerEntry declares.
 */
#include "vrix/ledger_entry.hpp"

#include "core/overloaded.hpp"
#include "vrix/record_text.hpp"

namespace verided::vrix {

namespace {

void ledger_write_digest(RecordText& w, const Digest& d) {
  // A digest becomes an array of decimal byte values, not hex: bytes 1 and 255 are written as
  // 1,255.
  w.raw("[");
  for (std::size_t i = 0; i < d.size(); ++i) {
    if (i > 0) w.raw(",");
    w.unsigned_int(d[i]);
  }
  w.raw("]");
}

}  // namespace

std::string_view variant_name(const LedgerContent& content) {
  return std::visit([](const auto& c) { return std::decay_t<decltype(c)>::kVariant; }, content);
}

void write_ledger_content(std::string& out, const LedgerContent& content) {
  RecordText w(out);
  w.open();
  w.key(variant_name(content));
  std::visit(core::Overloaded{
                 [&](const LedgerTrustBlock& b) { b.block.write_json(out); },
                 [&](const auto& value) { w.document(value.payload); },
             },
             content);
  w.close();
}

void LedgerEntry::write_json(std::string& out) const {
  RecordText w(out);
  w.open();
  w.key("entry_id").string(entry_id.to_string());
  w.key("sequence").unsigned_int(sequence);
  w.key("prev_entry_hash");
  if (prev_entry_hash) {
    ledger_write_digest(w, *prev_entry_hash);
  } else {
    // A missing link is written as an explicit null, so the member is present in every entry.
    w.null();
  }
  ledger_write_digest(w.key("entry_hash"), entry_hash);
  w.key("content");
  write_ledger_content(out, content);
  w.key("timestamp").string(json_instant(timestamp));
  w.close();
}

Result<LedgerEntry, core::json::Error> LedgerEntry::deserialize(std::string_view text) {
  return core::json::read<LedgerEntry>(text);
}

std::string export_entries(const std::vector<LedgerEntry>& entries) {
  std::string out = "[";
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (i > 0) out += ',';
    entries[i].write_json(out);
  }
  out += ']';
  return out;
}

Result<std::vector<LedgerEntry>, core::json::Error> read_entries(std::string_view text) {
  return core::json::read<std::vector<LedgerEntry>>(text);
}

}  // namespace verided::vrix
