/*
 * Turns the loosely typed cells of a stored row into checked values, or into a RetrievalFailed
 * error saying which column was wrong and why. The text and list readers look a cell up by column
 * name and treat a missing column like a cell of the wrong kind. The embedding row decoder builds
 * on them: it reads its text columns first, then parses the vector literal, and stops at the first
 * failure. Messages about the vector come from separate helpers that name a cell's kind or a fixed
 * reason, while the other readers print the offending cell itself.
 */
#include "distill/row_readers.hpp"

#include <charconv>
#include <cmath>

#include <fmt/format.h>

#include "core/json/record.hpp"
#include "core/text_forms.hpp"
#include "core/utf8.hpp"

namespace verided::distill {

namespace row_readers_ops {

std::string optional_debug(const core::Value* cell) {
  return cell ? core::text_forms::some_debug(cell->debug()) : std::string("None");
}

// Names only the kind of a cell, so a message about the vector column can be specific without
// carrying its numbers. A null pointer means the column is absent, which is kept apart from a
// stored null.
std::string_view kind_name(const core::Value* cell) {
  if (!cell) return "<absent>";
  switch (cell->kind()) {
    case core::Value::Kind::Null: return "<null>";
    case core::Value::Kind::Bool: return "<bool>";
    case core::Value::Kind::Integer: return "<integer>";
    case core::Value::Kind::Float: return "<float>";
    case core::Value::Kind::String: return "<string>";
    case core::Value::Kind::Bytes: return "<bytes>";
    case core::Value::Kind::Array: return "<array>";
    case core::Value::Kind::Object: return "<object>";
  }
  return "<absent>";
}

DistillError vector_failed(std::string_view why) {
  return DistillError::retrieval_failed(fmt::format("Embedding.vector decode failed: {} (content elided)", why));
}

// One trimmed piece of a vector literal as a finite double.
std::optional<double> finite_number(std::string_view piece) {
  piece = core::utf8::trim_white_space(piece);
  if (piece.empty()) return std::nullopt;
  // std::from_chars accepts a leading minus but no plus, so one plus is dropped first: "+1.5"
  // reads as 1.5, while "++1" still fails on the second sign.
  if (piece.front() == '+') piece.remove_prefix(1);
  double value = 0;
  auto [end, ec] = std::from_chars(piece.data(), piece.data() + piece.size(), value);
  // The end check refuses trailing text such as "1.5x", and the finite check refuses "nan" and
  // "inf", which from_chars itself parses.
  if (ec != std::errc() || end != piece.data() + piece.size() || !std::isfinite(value)) return std::nullopt;
  return value;
}

}  // namespace row_readers_ops

// The model name is left unnamed because this reader reports no error that would need it.
std::optional<std::string> read_optional_text(const core::ValueMap& row, std::string_view, std::string_view column) {
  const core::Value* cell = row.find(column);
  if (cell && cell->is_string()) return cell->as_string().str();
  return std::nullopt;
}

Result<std::string, DistillError> read_required_text(const core::ValueMap& row, std::string_view model,
                                                     std::string_view column) {
  const core::Value* cell = row.find(column);
  if (cell && cell->is_string()) return cell->as_string().str();
  return std::unexpected(DistillError::retrieval_failed(
      fmt::format("{}.{}: expected a string column, got {}", model, column, row_readers_ops::optional_debug(cell))));
}

Result<std::vector<std::string>, DistillError> read_text_list(const core::ValueMap& row, std::string_view model,
                                                              std::string_view column) {
  const core::Value* cell = row.find(column);
  if (cell && cell->is_string()) {
    // The text form must parse as a whole; one element of another type fails the column, just as
    // in the array form below.
    auto items = core::json::read<std::vector<std::string>>(cell->as_string().view());
    if (!items)
      return std::unexpected(DistillError::retrieval_failed(
          fmt::format("{}.{}: malformed JSON string array: {}", model, column, items.error().to_string())));
    return std::move(*items);
  }
  if (cell && cell->kind() == core::Value::Kind::Array) {
    std::vector<std::string> out;
    for (const core::Value& item : cell->as_array()) {
      if (!item.is_string())
        return std::unexpected(DistillError::retrieval_failed(
            fmt::format("{}.{}: array element is not a string: {}", model, column, item.debug())));
      out.push_back(item.as_string().str());
    }
    return out;
  }
  // A null or missing column ends here as an error; only "[]" or an empty array gives an empty
  // list.
  return std::unexpected(DistillError::retrieval_failed(fmt::format(
      "{}.{}: expected a JSON string-array column, got {}", model, column, row_readers_ops::optional_debug(cell))));
}

Result<std::vector<double>, DistillError> decode_vector_column(const core::ValueMap& row) {
  using namespace row_readers_ops;
  const core::Value* cell = row.find("vector");
  if (!cell || !cell->is_string())
    return std::unexpected(DistillError::retrieval_failed(fmt::format(
        "Embedding.vector: expected a string column, got {} (value elided \u2014 embedding content)", kind_name(cell))));
  std::string_view text = core::utf8::trim_white_space(cell->as_string().view());
  // The size test must come first: front() and back() need a non-empty view, and the substr below
  // subtracts two from the size.
  if (text.size() < 2 || text.front() != '[' || text.back() != ']')
    return std::unexpected(vector_failed("literal not bracketed as `[..]`"));
  std::string_view inner = core::utf8::trim_white_space(text.substr(1, text.size() - 2));
  std::vector<double> out;
  // "[]" and "[ ]" decode to an empty vector. Without this return the loop would meet an empty
  // piece and fail.
  if (inner.empty()) return out;
  // For "1, 2" the first pass takes "1" and leaves " 2"; the second finds no comma, takes the rest
  // and stops. A trailing comma, as in "1,", leaves an empty piece, which is refused.
  while (true) {
    const auto comma = inner.find(',');
    auto value = finite_number(inner.substr(0, comma));
    if (!value) return std::unexpected(vector_failed("a literal element is not a finite number"));
    out.push_back(*value);
    if (comma == std::string_view::npos) break;
    inner.remove_prefix(comma + 1);
  }
  return out;
}

Result<StoredEmbedding, DistillError> decode_embedding_row(const core::ValueMap& row, std::string_view space) {
  StoredEmbedding e;
  auto id = read_required_text(row, "Embedding", "id");
  if (!id) return std::unexpected(id.error());
  auto target = read_required_text(row, "Embedding", "target_id");
  if (!target) return std::unexpected(target.error());
  auto model = read_required_text(row, "Embedding", "model");
  if (!model) return std::unexpected(model.error());
  auto vector = decode_vector_column(row);
  if (!vector) return std::unexpected(vector.error());
  // The kind and the space are filled in without looking at the row, so the caller must pass rows
  // of description embeddings in `space`.
  return StoredEmbedding{std::move(*id), std::move(*vector), "description", std::move(*target), std::move(*model),
                         std::string(space)};
}

// The match is exact, including case, and an unknown text is an error, not a default status.
Result<CoverageStatus, DistillError> decode_coverage_status(std::string_view text) {
  if (text == "distilled") return CoverageStatus::Distilled;
  if (text == "fallback-chunked") return CoverageStatus::FallbackChunked;
  if (text == "boilerplate-dropped") return CoverageStatus::BoilerplateDropped;
  return std::unexpected(
      DistillError::retrieval_failed(fmt::format("IndexEntry.coverage_status: unrecognized value '{}'", text)));
}

}  // namespace verided::distill
