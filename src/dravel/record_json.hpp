// The shared JSON discipline of the trust-project records: every record is built once as a
// tree whose objects keep the record's declaration order; that tree is written as the
// record's pretty text (two-space indentation, absent values as null), and a key-sorted
// copy of it is the canonical value whose SHA-256 is the record's content hash. Beside it:
// the record-file routines (read whole, parse strictly; write whole through an atomic
// replace) and the small text helpers the stores share. Pure apart from the file routines;
// any thread.
#pragma once

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/json.hpp"
#include "core/json/record.hpp"
#include "core/time.hpp"
#include "dravel/error.hpp"

namespace verided::dravel {

using core::json::Json;

// Builds an object whose members stay in the order they are added.
class OrderedObject {
 public:
  OrderedObject& add(std::string_view key, Json value);
  OrderedObject& add_text(std::string_view key, std::string_view text);
  OrderedObject& add_optional_text(std::string_view key, const std::optional<std::string>& text);
  OrderedObject& add_texts(std::string_view key, const std::vector<std::string>& texts);
  OrderedObject& add_optional_texts(std::string_view key, const std::optional<std::vector<std::string>>& texts);
  // Non-finite and absent values as null.
  OrderedObject& add_float(std::string_view key, std::optional<double> value);
  OrderedObject& add_time(std::string_view key, core::UtcNanos at);
  OrderedObject& add_optional_time(std::string_view key, const std::optional<core::UtcNanos>& at);
  Json take();

 private:
  Json object_ = Json(core::json::JsonObject{});
};

Json text_array(const std::vector<std::string>& texts);
Json float_value(std::optional<double> value);
// RFC 3339 in UTC with the suffix Z and a 3, 6 or 9 digit fraction only when needed.
std::string time_text(core::UtcNanos at);

// The pretty text of an ordered tree; no line break at the end.
std::string pretty_text(const Json& tree);
// The same tree with every object in key byte order.
Json sorted_tree(const Json& tree);
// SHA-256, in lower-case hex, of the canonical text of the tree (keys sorted, no white space).
std::string canonical_hash_hex(const Json& tree);

// Reads one record of type T from text by the records' rules; the reader's error becomes
// the serialization kind.
template <class T>
DravelResult<T> parse_record(std::string_view text) {
  auto parsed = core::json::read<T>(text);
  if (!parsed) return unexpected(DravelError::serialization(parsed.error()));
  return std::move(*parsed);
}

// The whole file as bytes (the I/O kind on failure).
DravelResult<std::string> read_file_bytes(const std::filesystem::path& path);
// Stores the bytes whole: a hidden temporary file beside the target, synced, renamed over
// it, the directory synced. The I/O kind on failure; the target is then unchanged.
DravelResult<void> atomic_write(const std::filesystem::path& path, std::string_view bytes);

// Record-file family: a record with `to_tree()` written as its pretty text.
template <class T>
DravelResult<void> write_json_record(const std::filesystem::path& path, const T& record) {
  return atomic_write(path, pretty_text(record.to_tree()));
}
template <class T>
DravelResult<T> read_json_record(const std::filesystem::path& path) {
  auto bytes = read_file_bytes(path);
  if (!bytes) return unexpected(std::move(bytes.error()));
  return parse_record<T>(*bytes);
}
// Any JSON file as a generic tree.
DravelResult<Json> read_json_value_file(const std::filesystem::path& path);

// The entries of a directory whose names end in ".json" (see has_json_extension), in
// listing order. A directory that does not exist gives none. Strict: a listing failure is
// the I/O kind. Lenient: it gives none, and entries that cannot be read are skipped. A
// lenient listing follows a symbolic link to the directory; a strict one reads what the
// path names as well.
DravelResult<std::vector<std::filesystem::path>> list_json_files(const std::filesystem::path& dir, bool lenient);

// SHA-256 of the ids sorted ascending and joined by line feeds (the order given never
// matters; duplicates count).
std::string id_set_digest(std::vector<std::string> ids);
std::string planned_revocations_hash(std::vector<std::string> ids);

std::string escape_html(std::string_view text);
// A backslash before every '#', '`' and '|'.
std::string escape_markdown(std::string_view text);

}  // namespace verided::dravel
