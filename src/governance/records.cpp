#include "governance/records.hpp"

#include <chrono>

#include "core/utf8.hpp"

namespace verided::core::json {
template <>
struct EnumNames<::verided::governance::NodeType> {
  static constexpr std::array<std::string_view, 3> kNames{"Department", "Team", "Role"};
};
}  // namespace verided::core::json

namespace verided::governance {

namespace {

struct SegmentWire {
  NodeType node_type = NodeType::Role;
  std::uint32_t sequence = 0;
  static constexpr auto json_record() {
    namespace j = core::json;
    return j::record<SegmentWire>("AddressSegmentWire", j::required("node_type", &SegmentWire::node_type),
                                  j::required("sequence", &SegmentWire::sequence));
  }
};

struct AddressWire {
  std::vector<SegmentWire> segments;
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
    out.push_back(seq.valid ? seq.scalar : U'\uFFFD');
    i += seq.length;
  }
  return out;
}

bool glob_match(const std::u32string& p, std::size_t i, const std::u32string& s, std::size_t j) {
  while (true) {
    if (i == p.size()) return j == s.size();
    if (p[i] == U'*') break;
    if (j == s.size() || p[i] != s[j]) return false;
    ++i;
    ++j;
  }
  if (i + 1 < p.size() && p[i + 1] == U'*') {
    std::size_t k = i + 2;
    if (k < p.size() && p[k] == U'/') ++k;
    for (std::size_t at = j; at <= s.size(); ++at) {
      if (glob_match(p, k, s, at)) return true;
    }
    return false;
  }
  for (std::size_t at = j; at <= s.size(); ++at) {
    if (at > j && s[at - 1] == U'/') break;
    if (glob_match(p, i + 1, s, at)) return true;
  }
  return false;
}

bool scoped_path_allowed(const std::optional<std::vector<std::string>>& patterns, std::string_view path) {
  if (has_parent_segment(path)) return false;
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
    if (segment == "..") return true;
    if (slash == std::string_view::npos) return false;
    start = slash + 1;
  }
}

bool path_pattern_matches(std::string_view pattern, std::string_view path) {
  if (pattern == "**" || pattern == "**/*") return true;
  return glob_match(characters(pattern), 0, characters(path), 0);
}

bool ZarnBridge::is_usable_at(core::UtcNanos now) const {
  if (!active || approval_status.kind != BridgeApprovalStatus::Kind::Approved) return false;
  if (expires_at && *expires_at < now) return false;
  if (one_time_use && used_at) return false;
  if (suspend_on_overdue && next_review_at && *next_review_at < now) return false;
  return true;
}

bool ZarnBridge::is_usable() const {
  return is_usable_at(std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now()));
}

bool ZarnBridge::path_allowed_for_read(std::string_view path) const { return scoped_path_allowed(read_paths, path); }
bool ZarnBridge::path_allowed_for_write(std::string_view path) const { return scoped_path_allowed(write_paths, path); }

bool read_address_wire(core::json::Reader& r, Address& out, bool refuse_zero_sequence) {
  AddressWire wire;
  if (!core::json::read_field(r, wire)) return false;
  std::vector<AddressSegment> segments;
  segments.reserve(wire.segments.size());
  for (const SegmentWire& s : wire.segments) {
    if (refuse_zero_sequence && s.sequence == 0) return r.fail_here(AddressError::invalid_sequence("0").message());
    segments.push_back({s.node_type, s.sequence});
  }
  auto address = Address::from_segments(std::move(segments));
  if (!address) return r.fail_here(address.error().message());
  out = std::move(*address);
  return true;
}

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
  return ::verided::governance::read_address_wire(r, out, true);
}

bool FieldReader<std::set<std::string>>::read(Reader& r, std::set<std::string>& out) {
  std::vector<std::string> items;
  if (!read_field(r, items)) return false;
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
