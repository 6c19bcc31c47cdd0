/*
 * Builds a short label for a statement from its first word, its length and a hash of its bytes, so
 * equal texts give equal labels and a change in spacing alone can alter them.
 */
#include "vantor/sql_text/fingerprint.hpp"

#include <cstdint>

#include <fmt/format.h>

#include "core/siphash.hpp"
#include "core/utf8.hpp"

namespace verided::vantor {

namespace {

std::string first_word(std::string_view sql) {
  std::string_view rest = core::utf8::trim_white_space_start(sql);
  std::size_t i = 0;
  while (i < rest.size()) {
    auto seq = core::utf8::next(rest, i);
    if (seq.valid && core::utf8::is_white_space(seq.scalar)) break;
    i += seq.length;
  }
  std::string word(rest.substr(0, i));
  // The loop below upper-cases this marker too, which is how it comes out as `<EMPTY>`.
  if (word.empty()) word = "<empty>";
  for (char& c : word)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return word;
}

}  // namespace

std::string sql_fingerprint(std::string_view sql) {
  std::string bytes;
  bytes.reserve(sql.size() + 1);
  bytes.append(sql);
  bytes.push_back(static_cast<char>(0xFF));
  const auto hash = static_cast<std::uint32_t>(core::siphash13(bytes));
  // The length is that of the text as given: it includes leading white space that first_word
  // skips, but not the added 0xFF.
  return fmt::format("sql={}+len={}+h={:08x}", first_word(sql), sql.size(), hash);
}

}  // namespace verided::vantor
