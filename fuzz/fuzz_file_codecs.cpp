// Fuzzes the content codecs of the file nodes (text, binary, JSON, TOML) and the CSV codec.
// Any bytes must be read or refused, never crash, and what reads is written back without
// loss:
//  - text and binary content is written back byte for byte (text only when it is UTF-8);
//  - a JSON or TOML document is written, read again as the same value (a NaN, which TOML
//    states, is unequal to itself, so there only the texts are compared), and written the
//    same again;
//  - CSV rows written under their own columns (by name under a header record, by position
//    without one) and read again are the same rows.
//
// Input: the first byte picks the format (its value modulo 5: text, binary, JSON, TOML,
// CSV) and, for CSV, the delimiter (bits 3 and 4) and whether there is a header (bit 5).
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "core/value.hpp"
#include "nodes/file/content_codecs.hpp"
#include "nodes/file/csv_codec.hpp"

using namespace verided;
using core::Value;
using nodes::file::FileFormat;

namespace {

[[noreturn]] void fail() { std::abort(); }

bool has_nan(const Value& value) {
  switch (value.kind()) {
    case Value::Kind::Float: return std::isnan(value.as_float());
    case Value::Kind::Array:
      for (const Value& item : value.as_array())
        if (has_nan(item)) return true;
      return false;
    case Value::Kind::Object:
      for (const auto& [key, member] : value.as_object())
        if (has_nan(member)) return true;
      return false;
    default: return false;
  }
}

void check_bytes(std::string_view bytes, FileFormat format) {
  auto value = nodes::file::deserialize_content(bytes, format);
  if (format == FileFormat::Text &&
      value.has_value() != !nodes::file::utf8_error(bytes).has_value())
    fail();
  if (!value) return;
  auto written = nodes::file::serialize_content(*value, format);
  if (!written || *written != bytes) fail();
}

void check_document(std::string_view bytes, FileFormat format) {
  auto first = nodes::file::deserialize_content(bytes, format);
  if (!first) return;
  auto written = nodes::file::serialize_content(*first, format);
  if (!written) fail();
  auto second = nodes::file::deserialize_content(*written, format);
  if (!second || (!has_nan(*first) && !(*second == *first))) fail();
  auto again = nodes::file::serialize_content(*second, format);
  if (!again || *again != *written) fail();
}

constexpr char kDelimiters[] = {',', ';', '\t', '|'};

void check_csv(std::string_view content, char delimiter, bool has_headers) {
  auto rows = nodes::file::csv_to_rows(content, delimiter, has_headers);
  if (!rows) return;
  const core::Array& items = rows->as_array();
  if (items.empty()) return;
  // Without a header the columns are positions: "column_10" must follow "column_9", not
  // come before "column_2" as the keys sort.
  const core::ValueMap& first = items.front().as_object();
  std::vector<std::string> columns;
  if (has_headers) {
    for (const auto& [key, member] : first) columns.emplace_back(key.view());
  } else {
    for (std::size_t i = 0; i < first.size(); ++i) columns.push_back("column_" + std::to_string(i));
  }
  auto written = nodes::file::rows_to_csv(items, columns, delimiter, has_headers);
  if (!written) fail();
  auto again = nodes::file::csv_to_rows(*written, delimiter, has_headers);
  if (!again || !(*again == *rows)) fail();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::uint8_t selector = data[0];
  const std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (selector % 5) {
    case 0: check_bytes(bytes, FileFormat::Text); break;
    case 1: check_bytes(bytes, FileFormat::Binary); break;
    case 2: check_document(bytes, FileFormat::Json); break;
    case 3: check_document(bytes, FileFormat::Toml); break;
    default: check_csv(bytes, kDelimiters[(selector >> 3) & 0x03], (selector & 0x20) != 0); break;
  }
  return 0;
}
