// Regex: the one way the project compiles a regular expression. Patterns run on
// RE2 (linear time, leftmost-first like Perl), with \s, \w and \d meaning the
// Unicode white space, word and decimal digit classes. A pattern that needs a word
// boundary (\b, \B) runs on ICU's engine instead, so that the boundary is a Unicode
// one, under a time limit; its syntax is still checked against RE2's first, so the
// accepted language is the same for every pattern. A compiled Regex is immutable
// and may be shared and used by any number of threads at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"

namespace verided::regex {

struct Options {
  // Flag i: letters match their case variants (Unicode simple case folding).
  bool case_insensitive = false;
  // Flag s: "." also matches a line break.
  bool dot_matches_new_line = false;
  // The work limit of the backtracking engine, in ICU's match steps (each about a
  // millisecond). A match that needs more fails with MatchError::TimedOut.
  int32_t backtrack_time_limit = 1000;
};

struct CompileError {
  std::string pattern;
  std::string reason;

  // "invalid regex pattern: {reason}".
  std::string to_string() const;
};

enum class MatchError {
  TimedOut,        // the backtracking engine ran out of its time limit
  StackExhausted,  // the backtracking engine ran out of its stack limit
  EngineFailure,   // any other failure reported by the engine
  Stopped,         // the caller's watch stopped the backtracking engine
};

// Called at each step of the backtracking engine's work (about ten thousand of its moves)
// while a match runs: the caller counts the work against its own budget, or stops the match
// (a cancelled call) by returning false. The linear engine calls it never.
using MatchWatch = std::function<bool()>;

std::string_view message(MatchError error);

struct Span {
  std::size_t start = 0;
  std::size_t end = 0;

  std::size_t size() const { return end - start; }
  friend bool operator==(const Span&, const Span&) = default;
};

// One match: groups[0] is the whole match, groups[i] capture group i (nullopt
// when the group took no part in the match). Offsets are byte offsets into the
// searched text.
struct Match {
  std::vector<std::optional<Span>> groups;

  Span span() const { return *groups[0]; }
  // The text of group i, or empty when it did not take part or does not exist.
  std::string_view group(std::string_view text, std::size_t i) const;
};

class Template;

class Regex {
 public:
  static Result<Regex, CompileError> compile(std::string_view pattern, const Options& options = {});

  const std::string& pattern() const;
  // The number of capture groups, group 0 not counted.
  std::size_t group_count() const;
  // The number of the named group, or nullopt.
  std::optional<std::size_t> group_index(std::string_view name) const;
  // True when the pattern runs on the backtracking engine (it uses \b or \B).
  bool is_backtracking() const;

  Result<bool, MatchError> is_match(std::string_view text) const;
  // The same, the backtracking engine's work told to `watch` as it goes.
  Result<bool, MatchError> is_match(std::string_view text, const MatchWatch& watch) const;

  // The leftmost-first match whose start is at or after `from`; the text before
  // `from` still counts as context for anchors and word boundaries.
  Result<std::optional<Match>, MatchError> find(std::string_view text, std::size_t from = 0) const;

  // Every non-overlapping match from left to right. An empty match right at the
  // end of the previous match is skipped.
  Result<std::vector<Match>, MatchError> find_all(std::string_view text) const;

  // Replaces every match, from left to right, by the expanded template, or by
  // what `write` appends for it. nullopt when nothing matched (the text stays as
  // it is and nothing is copied).
  Result<std::optional<std::string>, MatchError> replace_all(std::string_view text,
                                                             const Template& replacement) const;
  Result<std::optional<std::string>, MatchError> replace_all(
      std::string_view text,
      const std::function<void(std::string_view text, const Match& m, std::string& out)>& write)
      const;

  struct Impl;

 private:
  explicit Regex(std::shared_ptr<const Impl> impl) : impl_(std::move(impl)) {}
  std::shared_ptr<const Impl> impl_;
};

// A replacement template: literal text with group references. "$1" (the longest
// run of digits) and "${1}" name numbered groups, "$name" (letters, digits,
// underscores, not starting with a digit) and "${name}" named ones, "$$" is one
// "$". A "$" not followed by any of these is literal. A reference to a group that
// does not exist or took no part in the match expands to nothing.
class Template {
 public:
  static Template parse(std::string_view text);

  // Appends the expansion for match `m` of `re` in `text`.
  void expand(const Regex& re, std::string_view text, const Match& m, std::string& out) const;

  struct Piece {
    std::string literal;            // used when group and name are both absent
    std::optional<std::size_t> group;
    std::optional<std::string> name;
  };
  const std::vector<Piece>& pieces() const { return pieces_; }

 private:
  std::vector<Piece> pieces_;
};

}  // namespace verided::regex
