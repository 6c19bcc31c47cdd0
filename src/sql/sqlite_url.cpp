/*
 * Recognises SQLite URLs by their prefix, extracts the file name and adds a default open mode,
 * with both operations relying on the same prefix test.
 */
#include "sql/sqlite_url.hpp"

#include "url/percent_encoding.hpp"

namespace verided::sql {

bool is_sqlite_url(std::string_view url) {
  constexpr std::string_view kScheme = "sqlite:";
  if (url.size() < kScheme.size()) return false;
  for (std::size_t i = 0; i < kScheme.size(); ++i) {
    char c = url[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != kScheme[i]) return false;
  }
  return true;
}

std::optional<std::string> sqlite_url_file(std::string_view url) {
  if (!is_sqlite_url(url)) return std::nullopt;
  std::string_view rest = url.substr(7);
  if (rest.starts_with("//")) rest.remove_prefix(2);
  rest = rest.substr(0, rest.find('?'));
  // "sqlite:////var/x.db": what follows the authority's "//" is itself an absolute path.
  if (rest.starts_with("//")) {
    const std::size_t first = rest.find_first_not_of('/');
    // For "//var/x.db" first is 2, so one character goes and "/var/x.db" stays; a name of slashes
    // alone shrinks to "/".
    rest.remove_prefix((first == std::string_view::npos ? rest.size() : first) - 1);
  }
  // Decoding comes after the query is cut, so an encoded "%3F" stays in the name as a question
  // mark.
  return url::percent_decode(rest);
}

std::string prepare_sqlite_url(std::string url) {
  if (is_sqlite_url(url) && url.find(":memory:") == std::string::npos && url.find("mode=") == std::string::npos)
    url += (url.find('?') == std::string::npos ? "?" : "&") + std::string("mode=rwc");
  return url;
}

}  // namespace verided::sql
