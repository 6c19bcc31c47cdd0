/*
 * Decides whether a bridge can be used and which paths it admits, and converts addresses and sets
 * from and to their wire forms. A path check first turns away paths that no scope may admit, then
 * tries the bridge's patterns in turn, each cut into steps and run over the decoded characters of
 * the path. The usability check and the path checks do not call one another, so a caller that
 * needs both answers must ask for both. The readers fill a local value first and assign the output
 * only once that value is accepted.
 */
#include "governance/records.hpp"

#include <algorithm>
#include <chrono>
#include <cstdint>

#include "core/control_chars.hpp"
#include "core/utf8.hpp"
#include "governance/wire_records.hpp"

namespace verided::governance {

namespace {

struct AddressWire {
  std::vector<AddressSegment> segments;
  static constexpr auto json_record() {
    namespace j = core::json;
    return j::record<AddressWire>("AddressWire", j::required("segments", &AddressWire::segments));
  }
};

std::u32string characters(std::string_view text) {
  std::u32string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const auto seq = core::utf8::next(text, i);
    // A malformed sequence becomes one replacement character, so a star can still match it and
    // decoding goes on behind it.
    out.push_back(seq.valid ? seq.scalar : U'\uFFFD');
    i += seq.length;
  }
  return out;
}

// One step of a bridge path pattern: a literal character, "*" (a run without "/") or "**"
// (any run; a "/" right after it is part of it).
struct GlobStep {
  enum class Kind : std::uint8_t { Literal, Star, DoubleStar };
  Kind kind = Kind::Literal;
  char32_t c = 0;
};

std::vector<GlobStep> glob_steps(const std::u32string& pattern) {
  std::vector<GlobStep> steps;
  steps.reserve(pattern.size());
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] != U'*') {
      steps.push_back({GlobStep::Kind::Literal, pattern[i]});
    } else if (i + 1 < pattern.size() && pattern[i + 1] == U'*') {
      steps.push_back({GlobStep::Kind::DoubleStar, 0});
      ++i;
      if (i + 1 < pattern.size() && pattern[i + 1] == U'/') ++i;
    } else {
      steps.push_back({GlobStep::Kind::Star, 0});
    }
  }
  return steps;
}

// Marks every step reachable from the marked ones without reading a character: a star may
// match nothing.
void close_over_stars(const std::vector<GlobStep>& steps, std::vector<char>& live) {
  // One forward pass is enough: a mark moves only to the next step, which is visited later. The
  // extra slot at the end of live keeps i + 1 in range.
  for (std::size_t i = 0; i < steps.size(); ++i) {
    if (live[i] && steps[i].kind != GlobStep::Kind::Literal) live[i + 1] = 1;
  }
}

// Runs the pattern as a set of live positions over the path, one character at a time, so
// the cost is the product of the two lengths whatever the stars: a pattern of repeated
// "**" cannot make it explode.
bool glob_match(const std::u32string& pattern, const std::u32string& path) {
  const std::vector<GlobStep> steps = glob_steps(pattern);
  std::vector<char> live(steps.size() + 1, 0);
  std::vector<char> next(steps.size() + 1, 0);
  live[0] = 1;
  close_over_stars(steps, live);
  for (char32_t c : path) {
    std::fill(next.begin(), next.end(), 0);
    bool any = false;
    for (std::size_t i = 0; i < steps.size(); ++i) {
      if (!live[i]) continue;
      const GlobStep& step = steps[i];
      if (step.kind == GlobStep::Kind::Literal) {
        if (step.c == c) {
          next[i + 1] = 1;
          any = true;
        }
      } else if (step.kind == GlobStep::Kind::DoubleStar || c != U'/') {
        // A star stays live at its own place to take further characters; moving past it is left to
        // close_over_stars.
        next[i] = 1;
        any = true;
      }
    }
    if (!any) return false;
    live.swap(next);
    close_over_stars(steps, live);
  }
  return live[steps.size()] != 0;
}

bool scoped_path_allowed(const std::optional<std::vector<std::string>>& patterns, std::string_view path) {
  // Tested before the patterns, so that even a bridge without a path scope refuses such a path.
  if (unscoped_path(path)) return false;
  // An absent list sets no limit, while a list that is present but empty admits nothing.
  if (!patterns) return true;
  for (const std::string& pattern : *patterns) {
    if (path_pattern_matches(pattern, path)) return true;
  }
  return false;
}

}  // namespace

bool has_parent_segment(std::string_view path) {
  for (std::size_t start = 0;;) {
    const std::size_t slash = path.find('/', start);
    const std::string_view segment =
        path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    // The whole segment must be equal: "a/../b" is caught, "a..b" and ".../b" are not.
    if (segment == "..") return true;
    if (slash == std::string_view::npos) return false;
    start = slash + 1;
  }
}

bool unscoped_path(std::string_view path) { return has_parent_segment(path) || core::utf8::has_control_or_break(path); }

bool path_pattern_matches(std::string_view pattern, std::string_view path) {
  // Both patterns match every path in the matcher too, so this only saves the decoding and the
  // run.
  if (pattern == "**" || pattern == "**/*") return true;
  return glob_match(characters(pattern), characters(path));
}

bool ZarnBridge::is_usable_at(core::UtcNanos now) const {
  if (!active || approval_status.kind != BridgeApprovalStatus::Kind::Approved) return false;
  // The comparison is strict, so a bridge is still usable at the very instant it expires; the
  // review date below follows the same rule.
  if (expires_at && *expires_at < now) return false;
  if (one_time_use && used_at) return false;
  if (suspend_on_overdue && next_review_at && *next_review_at < now) return false;
  return true;
}

bool ZarnBridge::is_usable() const {
  return is_usable_at(std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now()));
}

bool ZarnBridge::is_review_overdue() const {
  return is_review_overdue_at(std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now()));
}

bool ZarnBridge::path_allowed_for_read(std::string_view path) const { return scoped_path_allowed(read_paths, path); }
bool ZarnBridge::path_allowed_for_write(std::string_view path) const { return scoped_path_allowed(write_paths, path); }

bool read_address_wire(core::json::Reader& r, Address& out) {
  AddressWire wire;
  // Each segment is checked as it is read, so a bad one is reported at its own position.
  if (!read_field(r, wire)) return false;
  auto address = Address::from_segments(std::move(wire.segments));
  // A sequence of segments that breaks the address grammar is reported where the reader now
  // stands, after the whole list, and out keeps its old value.
  if (!address) return r.fail_here(address.error().message());
  out = std::move(*address);
  return true;
}

// The key names and nesting must stay in step with what AddressWire and the segment reader accept,
// or written addresses could not be read back.
void write_address_wire(std::string& out, const Address& address) {
  out += R"({"segments":[)";
  bool first = true;
  for (const AddressSegment& s : address.segments()) {
    if (!first) out += ',';
    first = false;
    out += R"({"node_type":")";
    out += node_type_name(s.node_type);
    out += R"(","sequence":)";
    out += std::to_string(s.sequence);
    out += '}';
  }
  out += "]}";
}

}  // namespace verided::governance

namespace verided::core::json {

bool FieldReader<::verided::governance::Address>::read(Reader& r, ::verided::governance::Address& out) {
  return ::verided::governance::read_address_wire(r, out);
}

bool FieldReader<std::set<std::string>>::read(Reader& r, std::set<std::string>& out) {
  std::vector<std::string> items;
  if (!read_field(r, items)) return false;
  // Duplicates in the input collapse silently into one entry, and the previous contents of out are
  // replaced, not merged.
  out = std::set<std::string>(std::make_move_iterator(items.begin()), std::make_move_iterator(items.end()));
  return true;
}

bool FieldReader<std::set<::verided::governance::ClassificationLevel>>::read(
    Reader& r, std::set<::verided::governance::ClassificationLevel>& out) {
  std::vector<::verided::governance::ClassificationLevel> items;
  if (!read_field(r, items)) return false;
  out = std::set<::verided::governance::ClassificationLevel>(items.begin(), items.end());
  return true;
}

}  // namespace verided::core::json
