#include "nodes/monitoring/access_log_scan.hpp"

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace verided::nodes::monitoring {

namespace {

// The ASCII members of the Unicode classes the pattern's \s and \d stand for.
bool is_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Reads the line left to right; every step either consumes what the pattern demands next
// or fails the whole match.
class Cursor {
 public:
  explicit Cursor(std::string_view line) : line_(line) {}

  // `(\S+)` or `(\d+)`: the longest run of at least one such character.
  template <class Member>
  std::optional<std::string_view> run(Member member) {
    const std::size_t start = pos_;
    while (pos_ < line_.size() && member(line_[pos_])) ++pos_;
    if (pos_ == start) return std::nullopt;
    return line_.substr(start, pos_ - start);
  }
  std::optional<std::string_view> non_space_run() { return run([](char c) { return !is_space(c); }); }
  std::optional<std::string_view> digit_run() { return run(is_digit); }
  // `([^\]]+)`
  std::optional<std::string_view> bracket_body() { return run([](char c) { return c != ']'; }); }

  bool literal(char c) {
    if (pos_ >= line_.size() || line_[pos_] != c) return false;
    ++pos_;
    return true;
  }
  bool at(char c) const { return pos_ < line_.size() && line_[pos_] == c; }
  // The character `c` as a group of its own.
  std::optional<std::string_view> one(char c) {
    if (!at(c)) return std::nullopt;
    return line_.substr(pos_++, 1);
  }

  // `(\S+)"` followed by a blank: a quote inside a run of non-space characters is followed
  // by another such character, never by the blank, so the group is the whole run but its
  // closing quote, and the run must end at a blank.
  std::optional<std::string_view> run_before_closing_quote() {
    const std::optional<std::string_view> whole = non_space_run();
    if (!whole || whole->size() < 2 || whole->back() != '"' || !at(' ')) return std::nullopt;
    return whole->substr(0, whole->size() - 1);
  }

 private:
  std::string_view line_;
  std::size_t pos_ = 0;
};

}  // namespace

bool is_ascii(std::string_view line) {
  std::uint64_t high = 0;
  std::size_t i = 0;
  for (; i + 8 <= line.size(); i += 8) {
    std::uint64_t word;
    std::memcpy(&word, line.data() + i, 8);
    high |= word;
  }
  for (; i < line.size(); ++i) high |= static_cast<unsigned char>(line[i]);
  return (high & 0x8080808080808080ull) == 0;
}

std::optional<AccessLogGroups> scan_access_log(std::string_view line) {
  Cursor in(line);
  AccessLogGroups g;
  auto take = [](std::optional<std::string_view> part, std::string_view& into) {
    if (part) into = *part;
    return part.has_value();
  };
  std::string_view ignored;
  const bool matched =
      take(in.non_space_run(), g[0]) && in.literal(' ') && take(in.non_space_run(), ignored) && in.literal(' ') &&
      take(in.non_space_run(), g[1]) && in.literal(' ') && in.literal('[') && take(in.bracket_body(), g[2]) &&
      in.literal(']') && in.literal(' ') && in.literal('"') && take(in.non_space_run(), g[3]) && in.literal(' ') &&
      take(in.non_space_run(), g[4]) && in.literal(' ') && take(in.run_before_closing_quote(), g[5]) &&
      in.literal(' ') && take(in.digit_run(), g[6]) && in.literal(' ') &&
      (take(in.digit_run(), g[7]) || take(in.one('-'), g[7]));
  if (!matched) return std::nullopt;
  return g;
}

}  // namespace verided::nodes::monitoring
