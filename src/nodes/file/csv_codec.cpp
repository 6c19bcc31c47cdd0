#include "nodes/file/csv_codec.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <numeric>
#include <unordered_set>

#include "core/result_try.hpp"
#include "core/text_forms.hpp"
#include "nodes/file/content_codecs.hpp"

namespace verided::nodes::file {

namespace {

using core::SharedText;
using core::Value;
using core::ValueMap;
using workflow::NodeError;

// One record at a time, as views: a field that needs no unescaping is a view of the
// input, any other is unescaped (quotes removed, doubled quotes undone) into the reader's
// scratch buffer. The views live until the next record is read.
class RecordReader {
 public:
  RecordReader(std::string_view in, char delimiter) : in_(in), delimiter_(delimiter) {}

  bool next(std::vector<std::string_view>& fields) {
    while (pos_ < in_.size() && (in_[pos_] == '\n' || in_[pos_] == '\r')) ++pos_;
    if (pos_ >= in_.size()) return false;
    scratch_.clear();
    spans_.clear();
    for (;;) {
      read_field();
      if (pos_ >= in_.size()) break;
      const char c = in_[pos_++];
      if (c == delimiter_) continue;  // "a," at the very end still has its empty second field
      if (c == '\r' && pos_ < in_.size() && in_[pos_] == '\n') ++pos_;
      break;
    }
    fields.clear();
    for (const Span& span : spans_)
      fields.emplace_back((span.in_scratch ? scratch_.data() : in_.data()) + span.offset, span.length);
    return true;
  }

 private:
  struct Span {
    bool in_scratch;
    std::size_t offset;
    std::size_t length;
  };

  bool ends_field(std::size_t at) const {
    return at >= in_.size() || in_[at] == delimiter_ || in_[at] == '\n' || in_[at] == '\r';
  }

  std::size_t unquoted_end(std::size_t from) const {
    while (!ends_field(from)) ++from;
    return from;
  }

  void read_field() {
    if (pos_ >= in_.size() || in_[pos_] != '"') {
      const std::size_t end = unquoted_end(pos_);
      spans_.push_back({false, pos_, end - pos_});
      pos_ = end;
      return;
    }
    // The common quoted field: no doubled quote, the closing quote ends the field.
    const std::size_t quote = in_.find('"', pos_ + 1);
    if (quote != std::string_view::npos && ends_field(quote + 1)) {
      spans_.push_back({false, pos_ + 1, quote - pos_ - 1});
      pos_ = quote + 1;
      return;
    }
    const std::size_t offset = scratch_.size();
    read_quoted();
    // Bytes after a closing quote are taken as they stand.
    const std::size_t end = unquoted_end(pos_);
    scratch_.append(in_.data() + pos_, end - pos_);
    pos_ = end;
    spans_.push_back({true, offset, scratch_.size() - offset});
  }

  void read_quoted() {
    ++pos_;
    for (;;) {
      const std::size_t quote = in_.find('"', pos_);
      if (quote == std::string_view::npos) {  // unterminated at the end: the rest is the field
        scratch_.append(in_.substr(pos_));
        pos_ = in_.size();
        return;
      }
      scratch_.append(in_.data() + pos_, quote - pos_);
      pos_ = quote + 1;
      if (pos_ < in_.size() && in_[pos_] == '"') {
        scratch_ += '"';
        ++pos_;
        continue;
      }
      return;
    }
  }

  std::string_view in_;
  char delimiter_;
  std::size_t pos_ = 0;
  std::string scratch_;
  std::vector<Span> spans_;
};

std::string field_count_text(std::size_t found, std::size_t expected) {
  return fmt::format("found record with {} fields, but the previous record has {} fields", found, expected);
}

// A description of the record's first field that is not UTF-8.
std::optional<std::string> record_utf8_error(const std::vector<std::string_view>& fields) {
  for (std::size_t i = 0; i < fields.size(); ++i)
    if (auto invalid = utf8_error(fields[i])) return fmt::format("invalid UTF-8 in field {}: {}", i, *invalid);
  return std::nullopt;
}

// The key of each field and which fields make a row's members: the column names sorted
// by key, the last column of a repeated name kept.
struct RowShape {
  std::vector<SharedText> keys;        // in key order
  std::vector<std::size_t> positions;  // the field feeding each key
};

RowShape shape_of(std::vector<std::string> names) {
  std::vector<std::size_t> order(names.size());
  std::iota(order.begin(), order.end(), 0);
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return names[a] < names[b]; });
  RowShape shape;
  for (std::size_t i = 0; i < order.size(); ++i) {
    if (i + 1 < order.size() && names[order[i + 1]] == names[order[i]]) continue;
    shape.keys.emplace_back(names[order[i]]);
    shape.positions.push_back(order[i]);
  }
  return shape;
}

std::vector<std::string> fields_of(const std::vector<std::string_view>& fields) {
  return std::vector<std::string>(fields.begin(), fields.end());
}

std::vector<std::string> generated_names(std::size_t count) {
  std::vector<std::string> names;
  for (std::size_t i = 0; i < count; ++i) names.push_back(fmt::format("column_{}", i));
  return names;
}

Value row_of(const RowShape& shape, const std::vector<std::string_view>& fields) {
  ValueMap::Entries entries;
  entries.reserve(shape.keys.size());
  for (std::size_t k = 0; k < shape.keys.size(); ++k)
    entries.emplace_back(shape.keys[k], Value(SharedText(fields[shape.positions[k]])));
  return Value(ValueMap::from_entries(std::move(entries)));
}

NodeError row_failure(std::size_t row, std::string description) {
  return codec_failure(fmt::format("failed to read CSV row {}", row), std::move(description));
}

// Writes one field, quoted only when it holds the delimiter, a quote or a line break.
void append_field(std::string& out, std::string_view field, char delimiter) {
  const bool quote = std::any_of(field.begin(), field.end(),
                                 [delimiter](char c) { return c == delimiter || c == '"' || c == '\n' || c == '\r'; });
  if (!quote) {
    out += field;
    return;
  }
  out += '"';
  for (char c : field) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
}

void append_cell(std::string& out, const Value* member, char delimiter) {
  if (member == nullptr || member->is_null()) return;
  if (const SharedText* text = member->if_string()) {
    append_field(out, text->view(), delimiter);
    return;
  }
  append_field(out, member->to_text(), delimiter);
}

// Ends the record begun at `start`. A record of one empty field is written as `""`: left
// empty it would be a blank line, which a reader skips, and the row (or, as the header,
// the column name) would be lost.
void end_record(std::string& out, std::size_t start) {
  if (out.size() == start) out += "\"\"";
  out += '\n';
}

// Fields split at the delimiter and records at line breaks, both outside quotes: a
// delimiter that is itself a quote or a line break cannot be told apart from them.
Result<void, NodeError> check_delimiter(char delimiter) {
  if (delimiter != '"' && delimiter != '\n' && delimiter != '\r') return {};
  return std::unexpected(
      codec_failure("invalid CSV delimiter",
                    fmt::format("{} is a quote or a line break, which cannot separate fields",
                                core::text_forms::char_debug(delimiter))));
}

Result<void, NodeError> check_rows(std::span<const Value> rows) {
  for (std::size_t i = 0; i < rows.size(); ++i)
    if (!rows[i].is_object())
      return std::unexpected(
          codec_failure("failed to write CSV row",
                        fmt::format("row {} is {}, not an object", i + 1, rows[i].type_name())));
  return {};
}

}  // namespace

std::vector<std::string> csv_columns(std::span<const Value> rows) {
  std::vector<std::string> columns;
  std::unordered_set<std::string_view> seen;
  for (const Value& row : rows) {
    const ValueMap* members = row.if_object();
    if (members == nullptr) continue;  // refused when written
    for (const auto& entry : *members)
      if (seen.insert(entry.first.view()).second) columns.push_back(entry.first.str());
  }
  return columns;
}

Result<Value, NodeError> csv_to_rows(std::string_view content, char delimiter, bool has_headers) {
  RecordReader reader(content, delimiter);
  std::vector<std::string_view> fields;
  core::Array rows;
  RowShape shape;
  std::size_t width = 0;
  bool first = true;
  if (has_headers) {
    if (!reader.next(fields)) return Value(std::move(rows));
    if (auto invalid = record_utf8_error(fields))
      return std::unexpected(codec_failure("failed to read CSV headers", std::move(*invalid)));
    width = fields.size();
    shape = shape_of(fields_of(fields));
    first = false;
  }
  for (std::size_t row = 1; reader.next(fields); ++row) {
    if (first) {
      width = fields.size();
      shape = shape_of(generated_names(width));
      first = false;
    } else if (fields.size() != width) {
      return std::unexpected(row_failure(row, field_count_text(fields.size(), width)));
    }
    if (auto invalid = record_utf8_error(fields)) return std::unexpected(row_failure(row, std::move(*invalid)));
    rows.push_back(row_of(shape, fields));
  }
  return Value(std::move(rows));
}

Result<std::string, NodeError> rows_to_csv(std::span<const Value> rows, std::span<const std::string> columns,
                                           char delimiter, bool has_headers) {
  VERIDED_TRY(delimiter_ok, check_delimiter(delimiter));
  VERIDED_TRY(rows_ok, check_rows(rows));
  std::string out;
  if (columns.empty()) {
    for (std::size_t i = 0; i < rows.size(); ++i) out += "\"\"\n";
    return out;
  }
  if (has_headers) {
    const std::size_t start = out.size();
    for (std::size_t i = 0; i < columns.size(); ++i) {
      if (i > 0) out += delimiter;
      append_field(out, columns[i], delimiter);
    }
    end_record(out, start);
  }
  // The columns are usually a row's own keys, in key order: each row is then walked once
  // beside them instead of searched column by column.
  const bool ordered = std::adjacent_find(columns.begin(), columns.end(), std::greater_equal<>()) == columns.end();
  for (const Value& row : rows) {
    const std::size_t start = out.size();
    const ValueMap* members = &row.as_object();
    auto member = members->begin();
    for (std::size_t i = 0; i < columns.size(); ++i) {
      if (i > 0) out += delimiter;
      if (!ordered) {
        append_cell(out, members->find(columns[i]), delimiter);
        continue;
      }
      while (member != members->end() && member->first.view() < columns[i]) ++member;
      if (member != members->end() && member->first.view() == columns[i]) append_cell(out, &member->second, delimiter);
    }
    end_record(out, start);
  }
  // A delimiter that is one byte of a longer character can split the text's characters.
  if (auto invalid = utf8_error(out)) return std::unexpected(codec_failure("CSV output is not valid UTF-8", *invalid));
  return out;
}

Result<Value, NodeError> apply_field_mapping(const Value& data, const FieldMapping& mapping) {
  const core::Array* items = data.if_array();
  if (items == nullptr) return std::unexpected(NodeError::invalid_input("data", "array of objects", std::string(data.type_name())));
  auto target_of = [&mapping](std::string_view key) -> const std::string* {
    auto it = std::lower_bound(mapping.begin(), mapping.end(), key,
                               [](const auto& entry, std::string_view k) { return entry.first < k; });
    return it != mapping.end() && it->first == key ? &it->second : nullptr;
  };
  core::Array mapped;
  mapped.reserve(items->size());
  for (const Value& item : *items) {
    const ValueMap* members = item.if_object();
    if (members == nullptr) {
      mapped.push_back(item);
      continue;
    }
    // In the members' key order, so that on a collision the later source key wins.
    ValueMap::Entries entries;
    entries.reserve(members->size());
    for (const auto& [key, value] : *members) {
      const std::string* target = target_of(key.view());
      entries.emplace_back(target != nullptr ? SharedText(*target) : key, value);
    }
    mapped.push_back(Value(ValueMap::from_entries(std::move(entries))));
  }
  return Value(std::move(mapped));
}

Result<ValueMap, NodeError> rows_result(Value rows) {
  const core::Array* items = rows.if_array();
  if (items == nullptr) return std::unexpected(NodeError::internal("expected array after processing"));
  core::Array columns;
  if (!items->empty())
    if (const ValueMap* first = items->front().if_object())
      for (const auto& entry : *first) columns.emplace_back(entry.first);
  const auto count = static_cast<std::int64_t>(items->size());
  // Inserted one by one: a braced list would copy every row.
  ValueMap outputs;
  outputs.insert("rows", std::move(rows));
  outputs.insert("row_count", Value(count));
  outputs.insert("columns", Value(std::move(columns)));
  return outputs;
}

}  // namespace verided::nodes::file
