// Glob: a compiled glob pattern matched against whole keys in time linear in the key's
// length (an automaton simulated over the key's characters, never backtracking).
//
// The language: * any run of characters (dots included, none included); ? one character;
// [abc], [a-z] one character of the set, [!abc] one outside it; {a,b} either alternative
// (alternatives may nest and may be empty); any other character itself, the backslash
// included (keys are not paths, nothing needs escaping). Characters are Unicode scalar
// values of UTF-8 text (a byte that is no valid UTF-8 counts as one character).
// Case-sensitive. Immutable after compilation; any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"

namespace verided::pellix::l3 {

class Glob {
 public:
  // The pattern, or why it does not parse ("unclosed character class", ...).
  static Result<Glob, std::string> compile(std::string_view pattern);

  bool matches(std::string_view key) const;
  const std::string& pattern() const { return pattern_; }

  struct Range {
    char32_t lo;
    char32_t hi;
  };
  struct State {
    enum class Kind : std::uint8_t { Split, Char, Any, Class, Match };
    Kind kind = Kind::Split;
    char32_t c = 0;
    bool negated = false;
    std::vector<Range> ranges;
    std::vector<std::uint32_t> next;  // epsilon edges for Split; one edge otherwise
  };

 private:
  std::string pattern_;
  std::vector<State> states_;
  std::uint32_t start_ = 0;
  friend class GlobCompiler;
};

// Several patterns; a key matches the set when any pattern matches it.
class GlobSet {
 public:
  GlobSet() = default;
  explicit GlobSet(std::vector<Glob> globs) : globs_(std::move(globs)) {}
  bool matches(std::string_view key) const;
  bool empty() const { return globs_.empty(); }

 private:
  std::vector<Glob> globs_;
};

}  // namespace verided::pellix::l3
