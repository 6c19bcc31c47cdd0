// Whole-word keyword search in SQL text, used by the tenant rewriting of statements.
// Pure; safe from any thread.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

namespace verided::vantor::tenancy {

// The byte position of the first occurrence of `keyword` in `text` (case-sensitive: callers
// pass upper-cased text) that stands as a word: preceded by the start of the text, a space,
// tab, line feed, form feed, carriage return or ")", and followed by the end of the text or
// one of those white-space characters. An occurrence that reaches the end of the text ends
// the search, qualifying or not. With `from` the search starts there, and the character
// before `from` still counts as what precedes an occurrence at `from`.
std::optional<std::size_t> find_keyword(std::string_view text, std::string_view keyword, std::size_t from = 0);

}  // namespace verided::vantor::tenancy
