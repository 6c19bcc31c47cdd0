// The trust project's glob patterns, compiled once into one set matcher.
//
// Syntax: `?` one character and `*` any run of characters, the separator included;
// `**/` at the start any number of leading directories (none included), `/**` at the end
// everything below a directory but not the directory itself, `/**/` inside any number of
// directories (none included), `**` anywhere else like `*`; `[...]` and `[!...]` classes
// with ranges; `{a,b}` alternatives; a backslash is an ordinary character. Case-sensitive;
// a pattern matches the whole text. Patterns are translated to the shared linear-time regex
// engine, so matching never backtracks. An immutable GlobSet is safe to share.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "regex/regex.hpp"

namespace verided::dravel {

// The regular expression for one glob pattern, or the description of its fault.
Result<std::string, std::string> glob_to_regex(std::string_view pattern);

class GlobSet {
 public:
  struct Failure {
    bool whole_set = false;  // false: `pattern` did not compile; true: joining the set failed
    std::string pattern;
    std::string reason;
  };

  static Result<GlobSet, Failure> compile(const std::vector<std::string>& patterns);

  // Whether any pattern matches the whole text.
  bool is_match(std::string_view text) const;
  bool empty() const { return !regex_; }

 private:
  std::optional<regex::Regex> regex_;
};

}  // namespace verided::dravel
