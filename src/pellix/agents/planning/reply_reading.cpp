/*
 * Reads a JSON array of indices element by element, replacing what the caller's vector held.
 */
#include "pellix/agents/planning/reply_reading.hpp"

#include "core/json/reader.hpp"

namespace verided::pellix::agents {

namespace json = core::json;

bool read_usize_list(json::Reader& r, std::vector<std::size_t>& out) {
  const int c = r.peek();
  if (c < 0) return r.fail_peek(json::msg::kEofValue);
  if (c != '[') return r.invalid_type("a sequence");
  if (!r.enter_nested()) return false;
  r.bump();
  out.clear();
  bool first = true;
  bool more;
  while (true) {
    if (!r.seq_next(first, more)) return false;
    if (!more) break;
    // The slot is added before its value is read, so after a failure out holds a partial list to
    // be discarded.
    out.emplace_back();
    if (!json::read_usize(r, out.back())) return false;
  }
  r.bump();  // ']'
  r.leave_nested();
  return true;
}

}  // namespace verided::pellix::agents
