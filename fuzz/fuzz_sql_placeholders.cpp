// Fuzzes the translation of `$n` placeholders into the positional `?` form. Any text must
// translate, never crash; the output is never longer than the input, every argument index
// is at most 65535 (where `$65536` and beyond land) or the past-the-end mark of `$0`, and
// translating the output again changes nothing: the same text, with its `?` taking the
// arguments in turn. That last holds only if quoted spans and comments are found at the
// same places both times, so a placeholder never moves into or out of a string.
//
// Also the named parameters of the same text under each database's lexicon: every span moves
// forward, the parameters come in order without overlapping, each is ':' and its name, and
// the text with each replaced by "$k" names none.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "sql/placeholders.hpp"
#include "sql/text_spans.hpp"

using verided::sql::to_positional;
namespace spans = verided::sql::text_spans;

namespace {

[[noreturn]] void fail() { std::abort(); }

constexpr std::size_t kLargestIndex = 65535;

void check_named(std::string_view sql, verided::sql::Backend backend) {
  const spans::Lexicon lexicon = spans::lexicon(backend);
  for (std::size_t i = 0; i < sql.size();) {
    const spans::Span span = spans::span_at(sql, i, lexicon);
    if (span.end <= i || span.end > sql.size()) fail();
    i = span.end;
  }
  std::string rewritten;
  std::size_t copied = 0;
  for (const auto& p : spans::named_parameters(sql, lexicon)) {
    if (p.at < copied || p.end <= p.at + 1 || p.end > sql.size() || sql[p.at] != ':') fail();
    if (p.name != sql.substr(p.at + 1, p.end - p.at - 1)) fail();
    rewritten.append(sql.substr(copied, p.at - copied));
    rewritten += "$1";
    copied = p.end;
  }
  rewritten.append(sql.substr(copied));
  if (spans::uses_named_parameters(rewritten, lexicon)) fail();
}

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

  for (auto backend : {verided::sql::Backend::Sqlite, verided::sql::Backend::Postgres, verided::sql::Backend::MySql})
    check_named(sql, backend);
  return 0;
}
