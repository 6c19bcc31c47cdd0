#include "nodes/file/csv_codec.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <memory>
#include <numeric>

#include "nodes/file/content_codecs.hpp"

namespace verided::nodes::file {

namespace {

using core::SharedText;
using core::Value;
using core::ValueMap;
using workflow::NodeError;

// One record at a time: the fields' bytes back to back in `bytes`, each field's end in
// `ends`. Quotes are removed and doubled quotes undone as the bytes are copied.
class RecordReader {
 public:
  RecordReader(std::string_view in, char delimiter) : in_(in), delimiter_(delimiter) {}

  bool next(std::string& bytes, std::vector<std::size_t>& ends) {
    while (pos_ < in_.size() && (in_[pos_] == '\n' || in_[pos_] == '\r')) ++pos_;
    if (pos_ >= in_.size()) return false;
    bytes.clear();
    ends.clear();
    for (;;) {
      read_field(bytes);
      ends.push_back(bytes.size());
      if (pos_ >= in_.size()) return true;
      const char c = in_[pos_++];
      if (c == delimiter_) continue;
      if (c == '\r' && pos_ < in_.size() && in_[pos_] == '\n') ++pos_;
      return true;
    }
  }

 private:
  void read_field(std::string& bytes) {
    if (pos_ < in_.size() && in_[pos_] == '"') read_quoted(bytes);
    // Unquoted bytes, and any that follow a closing quote, are taken as they stand.
    const std::size_t start = pos_;
    while (pos_ < in_.size()) {
      const char c = in_[pos_];
      if (c == delimiter_ || c == '\n' || c == '\r') break;
      ++pos_;
    }
    bytes.append(in_.data() + start, pos_ - start);
  }

  void read_quoted(std::string& bytes) {
    ++pos_;
    for (;;) {
      const std::size_t quote = in_.find('"', pos_);
      if (quote == std::string_view::npos) {  // unterminated at the end: the rest is the field
        bytes.append(in_.substr(pos_));
        pos_ = in_.size();
        return;
      }
      bytes.append(in_.data() + pos_, quote - pos_);
      pos_ = quote + 1;
      if (pos_ < in_.size() && in_[pos_] == '"') {
        bytes += '"';
        ++pos_;
        continue;
      }
      return;
    }
  }

  std::string_view in_;
  char delimiter_;
  std::size_t pos_ = 0;
};

std::string field_count_text(std::size_t found, std::size_t expected) {
  return fmt::format("found record with {} fields, but the previous record has {} fields", found, expected);
}

// A description of the record's first field that is not UTF-8.
std::optional<std::string> record_utf8_error(const std::string& bytes, const std::vector<std::size_t>& ends) {
  if (!utf8_error(bytes)) return std::nullopt;
  std::size_t start = 0;
  for (std::size_t i = 0; i < ends.size(); ++i) {
    const std::string_view field(bytes.data() + start, ends[i] - start);
    if (auto invalid = utf8_error(field)) return fmt::format("invalid UTF-8 in field {}: {}", i, *invalid);
    start = ends[i];
  }
  return std::string("invalid UTF-8");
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

std::vector<std::string> fields_of(const std::string& bytes, const std::vector<std::size_t>& ends) {
  std::vector<std::string> fields;
  std::size_t start = 0;
  for (std::size_t end : ends) {
    fields.emplace_back(bytes.data() + start, end - start);
    start = end;
  }
  return fields;
}

std::vector<std::string> generated_names(std::size_t count) {
  std::vector<std::string> names;
  for (std::size_t i = 0; i < count; ++i) names.push_back(fmt::format("column_{}", i));
  return names;
}

Value row_of(const RowShape& shape, const std::string& bytes, const std::vector<std::size_t>& ends) {
  std::vector<ValueMap::Entry> entries;
  entries.reserve(shape.keys.size());
  for (std::size_t k = 0; k < shape.keys.size(); ++k) {
    const std::size_t i = shape.positions[k];
    const std::size_t start = i == 0 ? 0 : ends[i - 1];
    entries.emplace_back(shape.keys[k], Value(SharedText(std::string_view(bytes.data() + start, ends[i] - start))));
  }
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

}  // namespace

Result<Value, NodeError> csv_to_rows(std::string_view content, char delimiter, bool has_headers) {
  RecordReader reader(content, delimiter);
  std::string bytes;
  std::vector<std::size_t> ends;
  core::Array rows;
  RowShape shape;
  std::size_t width = 0;
  bool first = true;
  if (has_headers) {
    if (!reader.next(bytes, ends)) return Value(std::move(rows));
    if (auto invalid = record_utf8_error(bytes, ends))
      return std::unexpected(codec_failure("failed to read CSV headers", std::move(*invalid)));
    width = ends.size();
    shape = shape_of(fields_of(bytes, ends));
    first = false;
  }
  for (std::size_t row = 1; reader.next(bytes, ends); ++row) {
    if (first) {
      width = ends.size();
      shape = shape_of(generated_names(width));
      first = false;
    } else if (ends.size() != width) {
      return std::unexpected(row_failure(row, field_count_text(ends.size(), width)));
    }
    if (auto invalid = record_utf8_error(bytes, ends)) return std::unexpected(row_failure(row, std::move(*invalid)));
    rows.push_back(row_of(shape, bytes, ends));
  }
  return Value(std::move(rows));
}

Result<std::string, NodeError> rows_to_csv(std::span<const Value> rows, std::span<const std::string> columns,
                                           char delimiter, bool has_headers) {
  std::string out;
  if (columns.empty()) {
    for (const Value& row : rows)
      if (row.is_object()) out += "\"\"\n";
    return out;
  }
  if (has_headers) {
    for (std::size_t i = 0; i < columns.size(); ++i) {
      if (i > 0) out += delimiter;
      append_field(out, columns[i], delimiter);
    }
    out += '\n';
  }
  for (const Value& row : rows) {
    const ValueMap* members = row.if_object();
    for (std::size_t i = 0; i < columns.size(); ++i) {
      if (i > 0) out += delimiter;
      if (members != nullptr) append_cell(out, members->find(columns[i]), delimiter);
    }
    out += '\n';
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
    std::vector<ValueMap::Entry> entries;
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
