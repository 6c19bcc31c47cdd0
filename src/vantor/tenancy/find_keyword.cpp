/*
 * Finds a keyword by plain substring search, then checks the characters on both sides of each hit
 * until one stands alone as a word.
 */
#include "vantor/tenancy/find_keyword.hpp"

namespace verided::vantor::tenancy {

namespace {
bool keyword_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

bool stands_as_keyword(std::string_view text, std::size_t pos, std::size_t length) {
  const std::size_t end = pos + length;
  // A closing parenthesis may touch the keyword, as in "(A)WHERE", but "VALUES(" does not match
  // because no parenthesis is accepted after it.
  const bool before = pos == 0 || keyword_space(text[pos - 1]) || text[pos - 1] == ')';
  const bool after = end == text.size() || keyword_space(text[end]);
  return before && after;
}

}  // namespace

std::optional<std::size_t> find_keyword(std::string_view text, std::string_view keyword, std::size_t from) {
  if (keyword.empty()) return std::nullopt;
  while (true) {
    const std::size_t pos = text.find(keyword, from);
    if (pos == std::string_view::npos) return std::nullopt;
    const std::size_t end = pos + keyword.size();
    if (stands_as_keyword(text, pos, keyword.size())) return pos;
    if (end == text.size()) return std::nullopt;
    // The keyword is not empty, so each round moves forward.
    from = end;
  }
}

}  // namespace verided::vantor::tenancy
