#include "nodes/monitoring/access_log_scan.hpp"

#include <cstdint>
#include <cstring>

namespace verided::nodes::monitoring {

namespace {

// The ASCII members of the Unicode classes the pattern's \s and \d stand for.
bool is_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Reads the line left to right; every step either consumes what the pattern demands next
// or fails the whole match. The byte at the position is the farthest one looked at.
class Cursor {
 public:
  explicit Cursor(std::string_view line) : begin_(line.data()), at_(line.data()), end_(line.data() + line.size()) {}

  // `(\S+)` or `(\d+)`: the longest run of at least one such character, into `group`.
  template <class Member>
  bool run(Member member, std::string_view& group) {
    const char* start = at_;
    while (at_ != end_ && member(*at_)) ++at_;
    group = std::string_view(start, static_cast<std::size_t>(at_ - start));
    return at_ != start;
  }
  bool non_space_run(std::string_view& group) {
    return run([](char c) { return !is_space(c); }, group);
  }
  bool digit_run(std::string_view& group) { return run(is_digit, group); }
  // `([^\]]+)`
  bool bracket_body(std::string_view& group) {
    return run([](char c) { return c != ']'; }, group);
  }

  bool literal(char c) {
    if (at_ == end_ || *at_ != c) return false;
    ++at_;
    return true;
  }
  // `-` as a group of its own.
  bool dash(std::string_view& group) {
    if (at_ == end_ || *at_ != '-') return false;
    group = std::string_view(at_++, 1);
    return true;
  }

  // `(\S+)"` followed by a blank: a quote inside a run of non-space characters is followed
  // by another such character, never by the blank, so the group is the whole run but its
  // closing quote, and the run must end at a blank.
  bool run_before_closing_quote(std::string_view& group) {
    if (!non_space_run(group) || group.size() < 2 || group.back() != '"' || at_ == end_ || *at_ != ' ') return false;
    group.remove_suffix(1);
    return true;
  }

  // The bytes up to and including the one at the position.
  std::size_t examined() const { return static_cast<std::size_t>(at_ - begin_) + (at_ != end_ ? 1 : 0); }

 private:
  const char* begin_;
  const char* at_;
  const char* end_;
};

}  // namespace

bool is_ascii(std::string_view text) {
  std::uint64_t high = 0;
  std::size_t i = 0;
  for (; i + 8 <= text.size(); i += 8) {
    std::uint64_t word;
    std::memcpy(&word, text.data() + i, 8);
    high |= word;
  }
  for (; i < text.size(); ++i) high |= static_cast<unsigned char>(text[i]);
  return (high & 0x8080808080808080ull) == 0;
}

std::optional<AccessLogGroups> scan_access_log(std::string_view line, std::size_t& examined) {
  Cursor in(line);
  AccessLogGroups g;
  std::string_view ignored;
  const bool matched =
      in.non_space_run(g[0]) && in.literal(' ') && in.non_space_run(ignored) && in.literal(' ') &&
      in.non_space_run(g[1]) && in.literal(' ') && in.literal('[') && in.bracket_body(g[2]) && in.literal(']') &&
      in.literal(' ') && in.literal('"') && in.non_space_run(g[3]) && in.literal(' ') && in.non_space_run(g[4]) &&
      in.literal(' ') && in.run_before_closing_quote(g[5]) && in.literal(' ') && in.digit_run(g[6]) &&
      in.literal(' ') && (in.digit_run(g[7]) || in.dash(g[7]));
  examined = in.examined();
  if (!matched) return std::nullopt;
  return g;
}

}  // namespace verided::nodes::monitoring
