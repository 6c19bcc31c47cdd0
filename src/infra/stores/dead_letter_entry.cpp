/*
 * Converts dead-letter entries to and from their SQL form. The encoders turn the two map fields
 * into JSON text, and the decoder reads the plain columns, parses the two JSON columns and only
 * then assembles an entry. The first problem met ends decoding with a text that names the column,
 * so no partly filled entry is returned.
 */
#include "infra/stores/dead_letter_entry.hpp"

#include <fmt/format.h>

#include "core/json/record.hpp"
#include "core/json/writer.hpp"

namespace verided::infra {

namespace {

// Gives the nested map a type of its own, so that the JSON reader can be told how to read it as a
// whole document.
struct PartialResults {
  std::map<std::string, core::ValueMap> value;
};

}  // namespace
}  // namespace verided::infra

namespace verided::core::json {

// A specialization has to stand in the template's own namespace, hence the closing and reopening
// of infra around it. It must also come before decode_dead_letter_row, whose read of
// PartialResults relies on it.
template <>
struct FieldReader<infra::PartialResults> {
  static bool read(Reader& r, infra::PartialResults& out) { return read_field(r, out.value); }
};

}  // namespace verided::core::json

namespace verided::infra {

std::string encode_dead_letter_inputs(const core::ValueMap& inputs) {
  std::string out;
  core::json::write(out, inputs);
  return out;
}

std::string encode_partial_results(const std::map<std::string, core::ValueMap>& partial_results) {
  // Written by hand as one object with a member per node, such as {"a":{...},"b":{...}}. Members
  // follow the map's key order, so equal maps give equal text, and an empty map gives {}.
  std::string out = "{";
  bool first = true;
  for (const auto& [node_id, outputs] : partial_results) {
    // The comma goes before every member but the first, which leaves none trailing.
    if (!first) out.push_back(',');
    first = false;
    core::json::write_string(out, node_id);
    out.push_back(':');
    core::json::write(out, outputs);
  }
  out.push_back('}');
  return out;
}

Result<DeadLetterEntry, std::string> decode_dead_letter_row(const RowColumns& row) {
  auto column_error = [](std::string_view column, const std::string& detail) {
    return unexpected(fmt::format("column {}: {}", column, detail));
  };
  // All columns are read before any JSON is parsed. A row with a bad failed_at and malformed
  // inputs therefore reports failed_at.
  auto id = row.text("id");
  if (!id) return column_error("id", id.error());
  auto run_id = row.text("run_id");
  if (!run_id) return column_error("run_id", run_id.error());
  auto workflow_hash = row.text("workflow_hash");
  if (!workflow_hash) return column_error("workflow_hash", workflow_hash.error());
  auto error = row.text("error");
  if (!error) return column_error("error", error.error());
  auto inputs_text = row.text("inputs");
  if (!inputs_text) return column_error("inputs", inputs_text.error());
  auto partial_text = row.text("partial_results");
  if (!partial_text) return column_error("partial_results", partial_text.error());
  auto retry_count = row.int32("retry_count");
  if (!retry_count) return column_error("retry_count", retry_count.error());
  auto failed_at = row.text("failed_at");
  if (!failed_at) return column_error("failed_at", failed_at.error());

  auto inputs = core::json::read<core::ValueMap>(*inputs_text);
  if (!inputs) return unexpected(fmt::format("deserialize inputs: {}", inputs.error().to_string()));
  auto partial = core::json::read<PartialResults>(*partial_text);
  if (!partial) return unexpected(fmt::format("deserialize partial_results: {}", partial.error().to_string()));

  DeadLetterEntry entry;
  entry.id = std::move(*id);
  entry.run_id = std::move(*run_id);
  entry.workflow_hash = std::move(*workflow_hash);
  entry.error = std::move(*error);
  entry.inputs = std::move(*inputs);
  // Takes the map out of its wrapper, which is used for parsing only.
  entry.partial_results = std::move(partial->value);
  // A negative count was never written by a queue: the row is not the entry that was stored.
  if (*retry_count < 0)
    return unexpected(fmt::format("column retry_count holds {}, which no queue writes: the row is damaged", *retry_count));
  // The check above leaves only zero and positive values, which keep their value in the unsigned
  // type.
  entry.retry_count = static_cast<std::uint32_t>(*retry_count);
  entry.failed_at = std::move(*failed_at);
  return entry;
}

}  // namespace verided::infra
