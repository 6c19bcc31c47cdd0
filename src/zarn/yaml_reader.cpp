/*
 * Reads typed values out of the flat node list by moving an index through it. A value reader
 * typically opens an AliasScope, asks current() for the node, checks it and moves past it with
 * skip(); records go through read_record, which calls the readers of their fields. The first error
 * is stored in the Reader and false is returned up the call chain, while current() gives null from
 * then on. Numbers and truth values are recognised from the scalar text by small parsers, which
 * describe() also uses to name what it found in an error message.
 */
#include "zarn/yaml_reader.hpp"

#include <fmt/format.h>

#include <charconv>
#include <cmath>
#include <cstdlib>

#include "core/rfc3339_failure.hpp"
#include "core/text_forms.hpp"

namespace verided::zarn::yaml {

namespace {

// The numbers are cast straight to governance::NodeType, so they must match its enumerators.
constexpr std::array<governance::EnumName, 3> kNodeTypeNames{{{"Department", 0}, {"Team", 1}, {"Role", 2}}};
// The approval reader tests these numbers itself: 2 is the variant that carries a reason, 0 and 1
// carry nothing.
constexpr std::array<governance::EnumName, 3> kApprovalNames{{{"pending", 0}, {"approved", 1}, {"rejected", 2}}};

bool is_true(std::string_view t) { return t == "true" || t == "True" || t == "TRUE"; }
bool is_false(std::string_view t) { return t == "false" || t == "False" || t == "FALSE"; }

// An unsigned YAML integer: optional "+", then 0x / 0o / 0b digits or decimal digits
// without a superfluous leading zero.
std::optional<std::uint64_t> parse_unsigned_text(std::string_view t) {
  if (!t.empty() && t.front() == '+') t.remove_prefix(1);
  int base = 10;
  // "0x1F" gives 31 and "0b101" gives 5. A bare "0x" is too short for this branch and is refused
  // by the leading-zero test below, while a lone "0" passes both.
  if (t.size() > 2 && t[0] == '0' && (t[1] == 'x' || t[1] == 'o' || t[1] == 'b')) {
    base = t[1] == 'x' ? 16 : t[1] == 'o' ? 8 : 2;
    t.remove_prefix(2);
  } else if (t.size() > 1 && t[0] == '0') {
    return std::nullopt;
  }
  if (t.empty() || t.front() == '+' || t.front() == '-') return std::nullopt;
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), value, base);
  // The whole text must be used up, so "12ab" is no number, and neither is a value beyond 64 bits.
  if (ec != std::errc() || end != t.data() + t.size()) return std::nullopt;
  return value;
}

// Serves describe() only: decimal digits after a minus sign. "-12" is accepted and "-05" refused
// for its leading zero.
std::optional<std::int64_t> parse_negative_text(std::string_view t) {
  if (t.size() < 2 || t.front() != '-') return std::nullopt;
  std::int64_t value = 0;
  const auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), value, 10);
  if (ec != std::errc() || end != t.data() + t.size()) return std::nullopt;
  if (t.size() > 2 && t[1] == '0') return std::nullopt;
  return value;
}

std::optional<double> parse_float_text(std::string_view t) {
  std::string_view body = t;
  bool negative = false;
  if (!body.empty() && (body.front() == '+' || body.front() == '-')) {
    negative = body.front() == '-';
    body.remove_prefix(1);
  }
  if (body == ".inf" || body == ".Inf" || body == ".INF") return negative ? -INFINITY : INFINITY;
  // Compared with the unstripped text, so a sign before ".nan" is not accepted, whereas "-.inf"
  // is.
  if (t == ".nan" || t == ".NaN" || t == ".NAN") return NAN;
  if (body.empty() || body.front() == '+' || body.front() == '-') return std::nullopt;
  // Leading zeros before nothing but digits ("007") make a text, not a number.
  if (body.size() > 1 && body[0] == '0' &&
      body.find_first_not_of("0123456789") == std::string_view::npos) {
    return std::nullopt;
  }
  // Restricting the characters keeps out the spellings "inf" and "nan", which from_chars would
  // accept by itself. At least one digit is needed, so "." or "e" stays a text.
  bool digits = false;
  for (char c : body) {
    if (c >= '0' && c <= '9') digits = true;
    else if (c != '.' && c != 'e' && c != 'E' && c != '+' && c != '-') return std::nullopt;
  }
  if (!digits) return std::nullopt;
  double value = 0;
  const auto [end, ec] = std::from_chars(body.data(), body.data() + body.size(), value);
  // A number too large for a double, such as "1e999", is refused instead of becoming infinity.
  if (ec != std::errc() || end != body.data() + body.size() || !std::isfinite(value)) return std::nullopt;
  return negative ? -value : value;
}

bool scalar_tagged(const Node& n, std::string_view tag) {
  return n.tag == fmt::format("tag:yaml.org,2002:{}", tag);
}

// Plain scalars, and literal blocks carrying the type's own tag, are read as numbers and
// truth values.
bool typed_scalar(const Node& n, std::string_view tag) {
  if (n.kind != NodeKind::Scalar) return false;
  // A plain scalar qualifies whatever its tag. A quoted "5" does not, so it is reported as a
  // string where a number is expected.
  return n.style == ScalarStyle::Plain || (n.style == ScalarStyle::Literal && scalar_tagged(n, tag));
}

// Holds one segment as written until the address reader converts it. Both fields are required, so
// the defaults never reach an address that was read successfully.
struct SegmentRecord {
  governance::NodeType node_type = governance::NodeType::Role;
  std::uint32_t sequence = 0;
  static constexpr auto json_record() {
    namespace j = core::json;
    return j::record<SegmentRecord>("AddressSegmentWire", j::required("node_type", &SegmentRecord::node_type),
                                    j::required("sequence", &SegmentRecord::sequence));
  }
};

struct AddressRecord {
  std::vector<SegmentRecord> segments;
  static constexpr auto json_record() {
    namespace j = core::json;
    return j::record<AddressRecord>("AddressWire", j::required("segments", &AddressRecord::segments));
  }
};

// The content of the rejected variant. Its name follows "struct " when a node of the wrong kind is
// reported.
struct RejectedRecord {
  std::string reason;
  static constexpr auto json_record() {
    namespace j = core::json;
    return j::record<RejectedRecord>("variant BridgeApprovalStatus::Rejected",
                                     j::required("reason", &RejectedRecord::reason));
  }
};

// Reads a variant's name: the untagged scalar's text, or a "!" tag. `tagged` tells which;
// the reader is left at the node.
bool enum_name_of(Reader& r, const Node& n, std::string& name, bool& tagged) {
  // Only tags that begin with "!" name a variant. A standard tag such as "!!str" is stored in its
  // resolved form, which starts with "tag:", so the scalar's text is used as the name.
  tagged = !n.tag.empty() && n.tag.front() == '!';
  if (tagged) {
    // The bare non-specific tag "!" names the variant "!", which no enumeration has.
    name = n.tag == "!" ? n.tag : n.tag.substr(1);
    return true;
  }
  if (n.kind == NodeKind::Mapping) return r.fail(n, "invalid type: map, expected a YAML tag starting with '!'");
  if (n.kind == NodeKind::Sequence) return r.fail(n, "invalid type: sequence, expected a YAML tag starting with '!'");
  name = n.text;
  return true;
}

bool null_text(std::string_view t) { return t.empty() || t == "~" || t == "null" || t == "Null" || t == "NULL"; }

// Finishes a variant that carries no data and moves past its node. Without a tag the text was the
// name itself, so there is nothing left to check. With one, the node must be empty or null:
// "!Team" passes and "!Team 5" fails.
bool unit_content(Reader& r, const Node& n, bool tagged) {
  const bool unit = n.kind == NodeKind::Void ||
                    (n.kind == NodeKind::Scalar && n.style == ScalarStyle::Plain && null_text(n.text));
  if (tagged && !unit) {
    // The tag named the variant; its content is judged without it.
    Node content = n;
    // describe() recognises numbers and nulls only on untagged nodes, so clearing the tag lets
    // "!Team 5" be reported as an integer.
    content.tag.clear();
    return r.invalid_type(content, "unit value");
  }
  r.skip();
  return true;
}

}  // namespace

// ---- Reader ----

Reader::Reader(const Document& doc, std::size_t budget)
    : doc_(doc), budget_(budget), max_visits_(kVisitsPerNode * std::max<std::size_t>(doc.nodes.size(), 1)) {}

// Always returns false. A syntax error explains why the nodes ended early, so it takes precedence
// over the plain end-of-input message.
bool Reader::ran_out() {
  if (doc_.parse_error) {
    if (!error_) error_ = ReadError{*doc_.parse_error};
    return false;
  }
  return fail_bare("EOF while parsing a value");
}

// A document of 10 nodes allows 1000 visits, and the 1001st fails. This bounds documents whose
// aliases nest into other anchored collections, where the work could otherwise grow exponentially.
bool Reader::count_visit() {
  if (++visits_ > max_visits_) return fail_bare("repetition limit exceeded");
  return true;
}

// Each successful call costs one visit, even when the same node is asked for twice.
const Node* Reader::current() {
  if (error_) return nullptr;
  if (index_ >= doc_.nodes.size()) {
    ran_out();
    return nullptr;
  }
  if (!count_visit()) return nullptr;
  const Node* n = &doc_.nodes[index_];
  // Only the returned pointer follows the alias; the index stays on the alias, so skip() then
  // steps past the alias and not past its target. Mapping keys depend on this, being read without
  // an AliasScope.
  if (n->kind == NodeKind::Alias) n = &doc_.nodes[n->target];
  return n;
}

// Jumps straight to the stored end, so a whole subtree is passed in one step and costs no visits.
void Reader::skip() {
  if (index_ < doc_.nodes.size()) index_ = doc_.nodes[index_].end;
}

// The keys "segments" and "sequence" with the index 2 between them give "segments[2].sequence".
std::string Reader::path_text() const {
  std::string out;
  for (const PathPart& p : path_) {
    if (p.is_index) {
      fmt::format_to(std::back_inserter(out), "[{}]", p.index);
    } else {
      if (!out.empty()) out.push_back('.');
      out.append(p.key);
    }
  }
  return out;
}

// Keeps the first error and ignores later ones. The path is rendered now because callers pop their
// parts as they return. The result is always false, so a reader can return the call directly.
bool Reader::fail(const Node& node, std::string_view message) {
  if (error_) return false;
  std::string text;
  const std::string path = path_text();
  if (!path.empty()) text = path + ": ";
  text += message;
  if (!node.mark.at_start) text += fmt::format(" at line {} column {}", node.mark.line, node.mark.column);
  error_ = ReadError{std::move(text)};
  return false;
}

bool Reader::fail_unplaced(const Node& node, std::string_view message) {
  if (error_) return false;
  std::string text(message);
  if (!node.mark.at_start) text += fmt::format(" at line {} column {}", node.mark.line, node.mark.column);
  error_ = ReadError{std::move(text)};
  return false;
}

bool Reader::fail_bare(std::string_view message) {
  if (!error_) error_ = ReadError{std::string(message)};
  return false;
}

// With a budget of 128, the 129th nested level is refused. Only a successful enter() may be paired
// with leave(); a refused one has taken nothing from the budget. This also stops an alias that
// leads back into its own collection.
bool Reader::enter(const Node& node) {
  if (budget_ == 0) return fail_unplaced(node, "recursion limit exceeded");
  --budget_;
  return true;
}

// Ignores the tag, unlike is_null_plain(), so an empty node with a tag still reads as an empty
// record or list.
bool Reader::is_empty(const Node& node) {
  return node.kind == NodeKind::Void ||
         (node.kind == NodeKind::Scalar && node.style == ScalarStyle::Plain && node.text.empty());
}

bool Reader::is_null_plain(const Node& node) {
  if (node.kind != NodeKind::Scalar || node.style != ScalarStyle::Plain || !node.tag.empty()) return false;
  const std::string_view t = node.text;
  return t.empty() || t == "~" || t == "null" || t == "Null" || t == "NULL";
}

std::string Reader::describe(const Node& n) {
  switch (n.kind) {
    case NodeKind::Sequence: return "sequence";
    case NodeKind::Mapping: return "map";
    case NodeKind::Void: return "unit value";
    case NodeKind::Alias: return "alias";
    case NodeKind::Scalar: break;
  }
  if (n.style == ScalarStyle::Plain && n.tag.empty()) {
    const std::string_view t = n.text;
    if (is_null_plain(n)) return "unit value";
    if (is_true(t) || is_false(t)) return fmt::format("boolean `{}`", is_true(t) ? "true" : "false");
    // Integers are tried before floats because the float parser accepts "5" too. An integer beyond
    // 64 bits falls through and is described as a floating point value.
    if (auto u = parse_unsigned_text(t)) return fmt::format("integer `{}`", *u);
    if (auto i = parse_negative_text(t)) return fmt::format("integer `{}`", *i);
    if (auto f = parse_float_text(t)) return fmt::format("floating point `{}`", core::text_forms::float_json(*f));
  }
  return "string " + core::text_forms::string_debug(n.text);
}

bool Reader::invalid_type(const Node& node, std::string_view expected) {
  return fail(node, fmt::format("invalid type: {}, expected {}", describe(node), expected));
}

// An alias at node 7 that points at node 2 sets the index to 2 and resume to 8. Scopes may nest on
// the same node: the inner one finds the index already moved and stays inactive.
AliasScope::AliasScope(Reader& reader) : r(reader) {
  if (r.error_ || r.index_ >= r.doc_.nodes.size()) return;
  const Node& n = r.doc_.nodes[r.index_];
  if (n.kind != NodeKind::Alias) return;
  resume = r.index_ + 1;
  active = true;
  r.index_ = n.target;
}

// Runs on every way out of a reader, so wherever reading the target left the index, the enclosing
// collection continues just after the alias.
AliasScope::~AliasScope() {
  if (active) r.index_ = resume;
}

// ---- scalar readers ----

bool ValueReader<std::string>::read(Reader& r, std::string& out) {
  AliasScope alias(r);
  const Node* n = r.current();
  if (n == nullptr) return false;
  if (n->kind == NodeKind::Void) {
    out.clear();
    r.skip();
    return true;
  }
  if (n->kind != NodeKind::Scalar) return r.invalid_type(*n, "a string");
  // Any scalar is taken by its text, whatever its style or tag, so a plain 5 gives "5" and a plain
  // null gives "null".
  out = n->text;
  r.skip();
  return true;
}

bool ValueReader<bool>::read(Reader& r, bool& out) {
  AliasScope alias(r);
  const Node* n = r.current();
  if (n == nullptr) return false;
  if (typed_scalar(*n, "bool")) {
    if (is_true(n->text) || is_false(n->text)) {
      out = is_true(n->text);
      r.skip();
      return true;
    }
  }
  return r.invalid_type(*n, "a boolean");
}

bool ValueReader<double>::read(Reader& r, double& out) {
  AliasScope alias(r);
  const Node* n = r.current();
  if (n == nullptr) return false;
  // Integers are accepted as well, and so are the infinity and not-a-number spellings.
  if (typed_scalar(*n, "float")) {
    if (auto f = parse_float_text(n->text)) {
      out = *f;
      r.skip();
      return true;
    }
  }
  return r.invalid_type(*n, "f64");
}

bool read_unsigned(Reader& r, std::uint64_t& out, std::uint64_t max, std::string_view name) {
  AliasScope alias(r);
  const Node* n = r.current();
  if (n == nullptr) return false;
  if (typed_scalar(*n, "int")) {
    if (auto u = parse_unsigned_text(n->text)) {
      // 300 read as a u8 is an invalid value. A negative number or one beyond 64 bits does not
      // parse as unsigned at all and gets the invalid-type error below.
      if (*u > max) return r.fail(*n, fmt::format("invalid value: integer `{}`, expected {}", *u, name));
      out = *u;
      r.skip();
      return true;
    }
  }
  return r.invalid_type(*n, name);
}

bool ValueReader<core::UtcNanos>::read(Reader& r, core::UtcNanos& out) {
  AliasScope alias(r);
  const Node* n = r.current();
  if (n == nullptr) return false;
  if (n->kind != NodeKind::Scalar) return r.invalid_type(*n, "an RFC 3339 formatted date and time string");
  // Refusals come from one closed set of reasons, whatever step of the parse stopped.
  // White space may follow the offset (a quoted text can carry it).
  std::string_view text = n->text;
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\n' || text.back() == '\r')) {
    text.remove_suffix(1);
  }
  auto parsed = core::parse_rfc3339_kind(text, core::LeapSecond::LastInstantOfMinute, core::UtcDesignator::LetterOrName);
  if (!parsed) return r.fail(*n, core::rfc3339_failure_text(parsed.error()));
  out = *parsed;
  r.skip();
  return true;
}

bool ValueReader<governance::Address>::read(Reader& r, governance::Address& out) {
  AliasScope alias(r);
  const Node* n = r.current();
  if (n == nullptr) return false;
  // Kept because read_record() moves the reader past the mapping, while a refusal by the address
  // grammar should point at the start of the address.
  const Node& node = *n;
  AddressRecord wire;
  if (!read_record(r, wire)) return false;
  std::vector<governance::AddressSegment> segments;
  segments.reserve(wire.segments.size());
  for (const SegmentRecord& s : wire.segments) segments.push_back({s.node_type, s.sequence});
  auto address = governance::Address::from_segments(std::move(segments));
  if (!address) return r.fail(node, address.error().message());
  out = std::move(*address);
  return true;
}

bool ValueReader<governance::NodeType>::read(Reader& r, governance::NodeType& out) {
  std::uint8_t value = 0;
  if (!read_enum_name(r, kNodeTypeNames, value)) return false;
  out = static_cast<governance::NodeType>(value);
  return true;
}

// Accepts "Team" and "!Team" on an empty node alike. The number is stored before the content
// check, so `out` may have changed even when false is returned.
bool read_enum_name(Reader& r, std::span<const governance::EnumName> names, std::uint8_t& out) {
  AliasScope alias(r);
  const Node* n = r.current();
  if (n == nullptr) return false;
  std::string name;
  bool tagged = false;
  if (!enum_name_of(r, *n, name, tagged)) return false;
  const auto value = governance::lookup_enum_name(names, name);
  if (!value) return r.fail(*n, governance::unknown_enum_name(names, name));
  out = *value;
  return unit_content(r, *n, tagged);
}

bool ValueReader<governance::BridgeApprovalStatus>::read(Reader& r, governance::BridgeApprovalStatus& out) {
  AliasScope alias(r);
  const Node* n = r.current();
  if (n == nullptr) return false;
  std::string name;
  bool tagged = false;
  if (!enum_name_of(r, *n, name, tagged)) return false;
  const auto value = governance::lookup_enum_name(kApprovalNames, name);
  if (!value) return r.fail(*n, governance::unknown_enum_name(kApprovalNames, name));
  if (*value == 2) {
    // The reason needs a mapping to stand in, so the variant must come as a tag on one, as in
    // "!rejected {reason: late}"; the bare word is refused.
    if (!tagged) return r.fail(*n, "invalid type: unit variant, expected struct variant");
    RejectedRecord rejected;
    // enum_name_of() left the reader on the tagged node, so the same node is now read as the
    // record. If that node is empty, the record fails for its missing reason.
    if (!read_record(r, rejected)) return false;
    out = governance::BridgeApprovalStatus::rejected(std::move(rejected.reason));
    return true;
  }
  out = *value == 0 ? governance::BridgeApprovalStatus::pending() : governance::BridgeApprovalStatus::approved();
  return unit_content(r, *n, tagged);
}

}  // namespace verided::zarn::yaml
