/*
 * Parses a text twice: a first walk with the reader builds no value and only looks for object
 * members named twice, then the ordinary parser builds the value. The walk recurses through
 * objects and arrays, sharing one reader that carries the position, the depth and the first error.
 */
#include "mcp/json_text.hpp"

#include <set>

#include "core/json/reader.hpp"
#include "core/json/record.hpp"

namespace verided::mcp {

namespace {

using core::json::Reader;

bool refuse_repeated_members(Reader& r);

bool refuse_repeated_in_object(Reader& r) {
  // Each object has its own set, so {"a":{"a":1}} passes while {"a":1,"a":2} fails at the second
  // "a".
  std::set<std::string, std::less<>> seen;
  bool first = true;
  bool more = false;
  std::string_view key;
  for (;;) {
    if (!r.map_next_key(first, more, key)) return false;
    if (!more) return r.map_end();
    if (!seen.emplace(key).second) return r.fail_here(core::json::detail::duplicate_field(key));
    if (!r.map_colon() || !refuse_repeated_members(r)) return false;
  }
}

bool refuse_repeated_in_array(Reader& r) {
  bool first = true;
  bool more = false;
  for (;;) {
    if (!r.seq_next(first, more)) return false;
    if (!more) return r.seq_end();
    if (!refuse_repeated_members(r)) return false;
  }
}

bool refuse_repeated_members(Reader& r) {
  const int c = r.peek();
  if (c != '{' && c != '[') return r.skip_value();
  if (!r.enter_nested()) return false;
  r.bump();
  const bool read = c == '{' ? refuse_repeated_in_object(r) : refuse_repeated_in_array(r);
  r.leave_nested();
  return read;
}

}  // namespace

Result<core::json::Json, std::string> parse_record_text(std::string_view text) {
  Reader r(text);
  // finish() runs before the second parse, so text left after the value is refused here.
  if (!refuse_repeated_members(r) || !r.finish()) return std::unexpected(r.error().to_string());
  auto parsed = core::json::parse(text);
  if (!parsed) return std::unexpected(parsed.error().to_string());
  return std::move(*parsed);
}

}  // namespace verided::mcp
