// Splitting a raw query string into its "&"-separated pairs, each cut at its first "=".
// Decoding and the choice among repeated names stay with the caller: route inputs, the
// request's own lookup and the API-key search each want their own. Shared by the server's
// components that read a query: the request records, the API channel, the event stream
// and the API-key layer.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

namespace verided::velder {

// Calls `visit(name, value)` for each pair in order, the raw text of both; `value` is
// empty-optional when the pair has no "=". An empty pair (from "&&") is visited as an
// empty name. `visit` returns true to stop the walk.
template <class Visit>
void for_each_query_pair(std::string_view query, Visit visit) {
  while (!query.empty()) {
    const std::size_t amp = query.find('&');
    const std::string_view pair = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view{} : query.substr(amp + 1);
    const std::size_t eq = pair.find('=');
    const std::optional<std::string_view> value =
        eq == std::string_view::npos ? std::nullopt : std::optional<std::string_view>(pair.substr(eq + 1));
    if (visit(pair.substr(0, eq), value)) return;
  }
}

}  // namespace verided::velder
