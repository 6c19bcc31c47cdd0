// Fuzzes the translation of `$n` placeholders into the positional `?` form. Any text must
// translate, never crash; the output is never longer than the input, every argument index
// is at most 65535 (where `$65536` and beyond land) or the past-the-end mark of `$0`, and
// translating the output again changes nothing: the same text, with its `?` taking the
// arguments in turn. That last holds only if quoted spans and comments are found at the
// same places both times, so a placeholder never moves into or out of a string.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "sql/placeholders.hpp"

using verided::sql::to_positional;

namespace {

[[noreturn]] void fail() { std::abort(); }

constexpr std::size_t kLargestIndex = 65535;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view sql(reinterpret_cast<const char*>(data), size);
  const auto first = to_positional(sql);
  if (first.sql.size() > sql.size()) fail();
  for (const std::size_t index : first.order)
    if (index > kLargestIndex && index != SIZE_MAX) fail();

  const auto again = to_positional(first.sql);
  if (again.sql != first.sql || again.order.size() != first.order.size()) fail();
  for (std::size_t k = 0; k < again.order.size(); ++k)
    if (again.order[k] != k) fail();
  return 0;
}
