/*
 * Reads, checks, writes and cuts up addresses such as D1-R1-T2-R1. The rule behind them is that a
 * department or team segment is followed at once by a role segment, while roles may follow one
 * another freely. from_segments and parse apply it through check_grammar, and the methods that
 * shorten an address go through prefix_if_valid, which applies it again to the shorter form. A cut
 * that would leave a unit without its role therefore gives no address.
 */
#include "governance/addressing.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "core/utf8.hpp"

namespace verided::governance {

namespace {

char letter_of(NodeType type) {
  switch (type) {
    case NodeType::Department: return 'D';
    case NodeType::Team: return 'T';
    case NodeType::Role: return 'R';
  }
  return '?';
}

// ASCII digits after an optional "+", at most 4294967295.
std::optional<std::uint32_t> parse_sequence_number(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    // Tested after each digit, so the 64-bit value stays small enough for the next multiplication
    // however long the text is. Zero passes here and is refused by the caller.
    if (value > 0xFFFFFFFFull) return std::nullopt;
  }
  return static_cast<std::uint32_t>(value);
}

}  // namespace

std::string_view node_type_name(NodeType type) {
  switch (type) {
    case NodeType::Department: return "Department";
    case NodeType::Team: return "Team";
    case NodeType::Role: return "Role";
  }
  return {};
}

std::optional<NodeType> node_type_from_name(std::string_view name) {
  if (name == "Department") return NodeType::Department;
  if (name == "Team") return NodeType::Team;
  if (name == "Role") return NodeType::Role;
  return std::nullopt;
}

// Remembers the one unit still waiting for its role. D1-T1-R1 fails at T1 with the department's
// error, and D1-R1-T1 fails after the loop with the team's. A count of zero passes, so callers
// test for emptiness themselves.
Result<void, AddressError> check_grammar(const AddressSegment* first, std::size_t count) {
  std::optional<NodeType> pending;
  // Reads pending, so it may be called only while a unit is waiting.
  auto violation = [&] {
    return unexpected(*pending == NodeType::Department ? AddressError::department_needs_role()
                                                       : AddressError::team_needs_role());
  };
  for (std::size_t i = 0; i < count; ++i) {
    const NodeType type = first[i].node_type;
    if (pending) {
      if (type != NodeType::Role) return violation();
      pending.reset();
    } else if (type != NodeType::Role) {
      pending = type;
    }
  }
  if (pending) return violation();
  return {};
}

Result<AddressSegment, AddressError> AddressSegment::parse(std::string_view raw) {
  const std::string_view text = core::utf8::trim_white_space(raw);
  if (text.empty()) return unexpected(AddressError::malformed(""));
  // Decodes a whole character rather than a byte, so that the error for an unknown letter can name
  // it; bytes that do not decode are reported as U+FFFD.
  const auto head = core::utf8::next(text, 0);
  char32_t c = head.valid ? head.scalar : U'\uFFFD';
  const char32_t upper = (c >= U'a' && c <= U'z') ? c - 32 : c;
  NodeType type;
  if (upper == U'D') {
    type = NodeType::Department;
  } else if (upper == U'T') {
    type = NodeType::Team;
  } else if (upper == U'R') {
    type = NodeType::Role;
  } else {
    return unexpected(AddressError::unrecognized(c));
  }
  // Cutting one byte is right because the character is known by now to be an ASCII letter.
  const std::string_view rest = text.substr(1);
  if (rest.empty()) return unexpected(AddressError::malformed(std::string(text)));
  const auto number = parse_sequence_number(rest);
  // Sequences start at 1, so "D0" is refused here, while a bare "D" has already failed as
  // malformed.
  if (!number || *number == 0) return unexpected(AddressError::invalid_sequence(std::string(rest)));
  return AddressSegment{type, *number};
}

Result<AddressSegment, AddressError> AddressSegment::make(NodeType type, std::uint32_t sequence) {
  if (sequence == 0) return unexpected(AddressError::invalid_sequence("0"));
  return AddressSegment{type, sequence};
}

Result<Address, AddressError> Address::from_segments(std::vector<AddressSegment> segments) {
  if (segments.size() > kMaxAddressSegments) return unexpected(AddressError::too_many_segments(segments.size()));
  if (segments.empty()) return unexpected(AddressError::empty());
  if (auto ok = check_grammar(segments.data(), segments.size()); !ok) return unexpected(ok.error());
  return Address(std::move(segments));
}

Result<Address, AddressParseError> Address::parse(std::string_view raw) {
  const std::string_view text = core::utf8::trim_white_space(raw);
  if (text.empty()) return unexpected(AddressParseError::violation(AddressError::empty()));
  // Counting the dashes first refuses an overlong text before anything is allocated. Two dashes in
  // a row leave an empty piece, which AddressSegment::parse rejects as malformed.
  const std::size_t count = static_cast<std::size_t>(std::count(text.begin(), text.end(), '-')) + 1;
  if (count > kMaxAddressSegments)
    return unexpected(AddressParseError::violation(AddressError::too_many_segments(count)));
  std::vector<std::string_view> pieces;
  pieces.reserve(count);
  for (std::size_t start = 0;;) {
    const std::size_t dash = text.find('-', start);
    if (dash == std::string_view::npos) {
      pieces.push_back(text.substr(start));
      break;
    }
    pieces.push_back(text.substr(start, dash - start));
    start = dash + 1;
  }
  std::vector<AddressSegment> segments;
  segments.reserve(pieces.size());
  for (std::string_view piece : pieces) {
    auto segment = AddressSegment::parse(piece);
    if (!segment) return unexpected(AddressParseError::violation(segment.error()));
    segments.push_back(*segment);
  }
  if (auto ok = check_grammar(segments.data(), segments.size()); !ok) {
    return unexpected(AddressParseError::violation(ok.error()));
  }
  return Address(std::move(segments));
}

// Writes the one normal form, whatever spelling was parsed: " d01-r+1 " comes back as "D1-R1".
void Address::append_text(std::string& out) const {
  for (std::size_t i = 0; i < segments_.size(); ++i) {
    if (i > 0) out.push_back('-');
    out.push_back(letter_of(segments_[i].node_type));
    fmt::format_to(std::back_inserter(out), "{}", segments_[i].sequence);
  }
}

std::string Address::text() const {
  std::string out;
  out.reserve(segments_.size() * 4);
  append_text(out);
  return out;
}

// An address is not a prefix of itself. Whole segments are compared, not characters, so D1 does
// not match D10.
bool Address::is_prefix_of(const Address& other) const {
  if (segments_.size() >= other.segments_.size()) return false;
  for (std::size_t i = 0; i < segments_.size(); ++i) {
    if (segments_[i] != other.segments_[i]) return false;
  }
  return true;
}

// The length tests come first because check_grammar reads that many segments without a bound of
// its own.
std::optional<Address> Address::prefix_if_valid(std::size_t length) const {
  if (length == 0 || length > kMaxAddressSegments || length > segments_.size()) return std::nullopt;
  if (!check_grammar(segments_.data(), length)) return std::nullopt;
  return Address(std::vector<AddressSegment>(segments_.begin(), segments_.begin() + static_cast<std::ptrdiff_t>(length)));
}

// Looks exactly one segment up. D1-R1-R2 gives D1-R1, but D1-R1-T1-R1 gives nothing, because
// D1-R1-T1 lacks its role; ancestors still finds D1-R1 there.
std::optional<Address> Address::parent() const {
  if (segments_.size() <= 1) return std::nullopt;
  return prefix_if_valid(segments_.size() - 1);
}

// Runs from the shortest prefix to the longest and leaves out the address itself.
std::vector<Address> Address::ancestors() const {
  std::vector<Address> out;
  for (std::size_t k = 1; k < segments_.size(); ++k) {
    if (auto prefix = prefix_if_valid(k)) out.push_back(std::move(*prefix));
  }
  return out;
}

// Unlike ancestors, this includes the address itself when it ends in a role: D1-R1-T1-R1 gives
// D1-R1 and D1-R1-T1-R1.
std::vector<Address> Address::role_prefixes() const {
  std::vector<Address> out;
  for (std::size_t k = 1; k <= segments_.size(); ++k) {
    if (segments_[k - 1].node_type != NodeType::Role) continue;
    if (auto prefix = prefix_if_valid(k)) out.push_back(std::move(*prefix));
  }
  return out;
}

std::optional<Address> Address::lca(const Address& other) const {
  const std::size_t m = std::min(segments_.size(), other.segments_.size());
  std::size_t i = 0;
  while (i < m && segments_[i] == other.segments_[i]) ++i;
  // The common part may stop at a unit, so it is shortened until it is valid. D1-R1-T1-R1 and
  // D1-R1-T1-R2 share three segments, and the answer is D1-R1.
  for (; i > 0; --i) {
    if (auto prefix = prefix_if_valid(i)) return prefix;
  }
  return std::nullopt;
}

// Searches from the end for the last segment of a wanted kind and keeps the role after it. For
// D1-R1-T1-R1-R2 the team gives D1-R1-T1-R1 and the department D1-R1; an address made of roles
// alone gives nothing.
std::optional<Address> Address::unit_ending_at_last(bool team, bool department) const {
  for (std::size_t k = segments_.size(); k > 0; --k) {
    const NodeType type = segments_[k - 1].node_type;
    if ((team && type == NodeType::Team) || (department && type == NodeType::Department)) {
      return prefix_if_valid(std::min(k + 1, segments_.size()));
    }
  }
  return std::nullopt;
}

std::optional<Address> Address::team_segment() const { return unit_ending_at_last(true, false); }
std::optional<Address> Address::department_segment() const { return unit_ending_at_last(false, true); }
std::optional<Address> Address::containment_unit() const { return unit_ending_at_last(true, true); }

// Appends without checking grammar or length, so the caller has to keep both rules.
Address Address::with(AddressSegment segment) const {
  std::vector<AddressSegment> segments = segments_;
  segments.push_back(segment);
  return Address(std::move(segments));
}

}  // namespace verided::governance
