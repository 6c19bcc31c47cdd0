// The JSON form of termination conditions: {"kind":K,"args":A} (or [K, A]) with the
// payload of each kind. The writer emits no whitespace; the reader takes "kind" and "args"
// in either order, buffering "args" until the kind is known, and refuses unknown members.
#include <array>
#include <span>
#include <string>
#include <string_view>

#include "core/json/record.hpp"
#include "core/json/writer.hpp"
#include "workflow/termination.hpp"

namespace verided::workflow {

namespace {

using Kind = TerminationCondition::Kind;

// Completes the "expected ..." part of three errors: a condition that is neither an object nor an
// array, and an array form with zero or one elements.
constexpr std::string_view kEnumExpectation = "adjacently tagged enum TerminationCondition";
// The position in this table is the Kind value: both readers cast the matched index straight to
// Kind, so "timeout" at index 2 becomes Kind::Timeout. The order must follow the enum declaration,
// and the spellings must agree with kind_name, which the writer uses.
constexpr std::array<std::string_view, 7> kKinds = {"field_compare", "converged", "timeout", "all",
                                                     "any",           "not",       "callback"};
// Also indexed by enum value: read_op casts the position to ComparisonOp, so "gt" at 2 becomes Gt.
// Reordering either side alone would silently change the meaning of stored conditions.
constexpr std::array<std::string_view, 8> kOps = {"eq", "ne", "gt", "ge",
                                                  "lt", "le", "contains", "in_list"};
constexpr std::array<std::string_view, 2> kTagFields = {"kind", "args"};
// In these payload tables the position is what read_struct_payload hands to its callback, so the
// case numbers in read_payload depend on this order. It also decides which missing field is
// reported first.
constexpr std::array<std::string_view, 4> kFieldCompareFields = {"node", "path", "op", "value"};
constexpr std::array<std::string_view, 4> kConvergedFields = {"node", "path", "tolerance", "window"};
constexpr std::array<std::string_view, 1> kTimeoutFields = {"elapsed_ms"};
constexpr std::array<std::string_view, 1> kCallbackFields = {"name"};

using core::json::detail::fail_after_map;
using core::json::detail::unknown_field;
using core::json::detail::unknown_variant;

// A variant name given as a JSON string.
bool read_identifier(core::json::Reader& r, std::span<const std::string_view> names, std::size_t& out) {
  // Matches exactly and writes the position in the table to `out`, which stays untouched on
  // failure. Callers turn that position into their enum.
  const int c = r.peek();
  if (c < 0) return r.fail_peek(core::json::msg::kEofValue);
  if (c != '"') return r.invalid_type("variant identifier");
  r.bump();
  std::string_view name;
  if (!r.parse_string(name)) return false;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (names[i] == name) {
      out = i;
      return true;
    }
  }
  return r.fail_here(unknown_variant(name, names));
}

// "op": the operator's name, or an object whose only member is the name with null.
bool read_op(core::json::Reader& r, ComparisonOp& out) {
  const int c = r.peek();
  if (c < 0) return r.fail_peek(core::json::msg::kEofValue);
  std::size_t index = 0;
  if (c == '"') {
    if (!read_identifier(r, kOps, index)) return false;
    out = static_cast<ComparisonOp>(index);
    return true;
  }
  if (c != '{') return r.fail_peek(core::json::msg::kExpectedValue);
  // Each object or array entered counts against the reader's nesting budget and is given back by
  // leave_nested on success. Failure paths return without giving it back, because the functions
  // here pass a failure straight up instead of reading on.
  if (!r.enter_nested()) return false;
  r.bump();
  bool first = true;
  bool more;
  std::string_view key;
  if (!r.map_next_key(first, more, key)) return false;
  // An empty object names no operator, so it is refused here.
  if (!more) return r.fail_peek(core::json::msg::kExpectedValue);
  bool found = false;
  for (std::size_t i = 0; i < kOps.size(); ++i) {
    if (kOps[i] == key) {
      index = i;
      found = true;
    }
  }
  if (!found) return r.fail_here(unknown_variant(key, kOps));
  if (!r.map_colon()) return false;
  // The member's value can only be null. The 'n' is checked first, so that any other value gives a
  // type error, and then the remaining "ull" is matched.
  if (r.peek() != 'n') return r.invalid_type("unit variant");
  r.bump();
  if (!r.parse_ident("ull")) return false;
  // Only the closing brace may follow. {"gt":null} gives index 2, Gt, while {"gt":null,"lt":null}
  // fails at the comma.
  const int end = r.peek();
  if (end < 0) return r.fail_peek(core::json::msg::kEofObject);
  if (end != '}') return r.fail_peek(core::json::msg::kExpectedValue);
  r.bump();
  r.leave_nested();
  out = static_cast<ComparisonOp>(index);
  return true;
}

// Declared ahead because conditions nest: read_payload calls it for the operand of `not`, and it
// leads back to read_payload through either form.
bool read_condition(core::json::Reader& r, TerminationCondition& out);

// The object payload of a struct-like kind: every field exactly once, nothing else.
// `read_member(i)` reads field i at the reader's position.
template <std::size_t N, class ReadMember>
bool read_struct_payload(core::json::Reader& r, std::string_view description,
                         const std::array<std::string_view, N>& fields, ReadMember read_member) {
  const int c = r.peek();
  if (c < 0) return r.fail_peek(core::json::msg::kEofValue);
  if (c != '{') return r.invalid_type(description);
  if (!r.enter_nested()) return false;
  r.bump();
  // One flag per field, used both to refuse a repeated member and, after the closing brace, to
  // find the missing ones.
  std::array<bool, N> seen{};
  bool first = true;
  bool more;
  std::string_view key;
  while (true) {
    if (!r.map_next_key(first, more, key)) return false;
    if (!more) break;
    // N is not a valid position, so it marks a key that matched nothing.
    std::size_t index = N;
    for (std::size_t i = 0; i < N; ++i) {
      if (fields[i] == key) index = i;
    }
    if (index == N) return fail_after_map(r, unknown_field(key, fields));
    if (seen[index]) return fail_after_map(r, "duplicate field `" + std::string(fields[index]) + "`");
    seen[index] = true;
    // The callback must consume exactly the member's value, leaving the reader where the next
    // map_next_key expects a comma or the closing brace.
    if (!r.map_colon() || !read_member(index)) return false;
  }
  r.bump();  // '}'
  r.leave_nested();
  // Checked in table order, not in input order: a field_compare payload holding only "path" and
  // "op" reports `node`, although `value` is missing too.
  for (std::size_t i = 0; i < N; ++i) {
    if (!seen[i]) return r.fail_here("missing field `" + std::string(fields[i]) + "`");
  }
  return true;
}

// Reads the "args" value for a kind that is already known. `out` is assigned only after the whole
// payload has been read, so a failure leaves it as it was.
bool read_payload(core::json::Reader& r, Kind kind, TerminationCondition& out) {
  switch (kind) {
    case Kind::FieldCompare: {
      // Eq and the default value are placeholders. They never reach the condition, because
      // read_struct_payload succeeds only when all four fields were read.
      TerminationCondition::FieldCompare fc{{}, {}, ComparisonOp::Eq, core::Value()};
      const bool ok = read_struct_payload(
          r, "struct variant TerminationCondition::FieldCompare", kFieldCompareFields,
          [&](std::size_t i) {
            switch (i) {
              case 0: return core::json::read_field(r, fc.node);
              case 1: return core::json::read_field(r, fc.path);
              case 2: return read_op(r, fc.op);
              default: return r.read_value(fc.value);
            }
          });
      if (!ok) return false;
      out = TerminationCondition::field_compare(std::move(fc.node), std::move(fc.path), fc.op,
                                                std::move(fc.value));
      return true;
    }
    case Kind::Converged: {
      TerminationCondition::Converged cv{{}, {}, 0.0, 0};
      const bool ok = read_struct_payload(
          r, "struct variant TerminationCondition::Converged", kConvergedFields,
          [&](std::size_t i) {
            switch (i) {
              case 0: return core::json::read_field(r, cv.node);
              case 1: return core::json::read_field(r, cv.path);
              case 2: return core::json::read_field(r, cv.tolerance);
              default: return core::json::read_field(r, cv.window);
            }
          });
      if (!ok) return false;
      out = TerminationCondition::converged(std::move(cv.node), std::move(cv.path), cv.tolerance,
                                            cv.window);
      return true;
    }
    case Kind::Timeout: {
      std::uint64_t elapsed_ms = 0;
      // The table has a single entry, so the index passed to the callback can only be 0 and is
      // ignored.
      if (!read_struct_payload(r, "struct variant TerminationCondition::Timeout", kTimeoutFields,
                               [&](std::size_t) { return core::json::read_field(r, elapsed_ms); })) {
        return false;
      }
      out = TerminationCondition::timeout(elapsed_ms);
      return true;
    }
    case Kind::Callback: {
      core::SharedText name;
      if (!read_struct_payload(r, "struct variant TerminationCondition::Callback", kCallbackFields,
                               [&](std::size_t) { return core::json::read_field(r, name); })) {
        return false;
      }
      out = TerminationCondition::callback(std::move(name));
      return true;
    }
    case Kind::All:
    case Kind::Any: {
      std::vector<TerminationCondition> conditions;
      if (!core::json::read_field(r, conditions)) return false;
      out = kind == Kind::All ? TerminationCondition::all(std::move(conditions))
                              : TerminationCondition::any(std::move(conditions));
      return true;
    }
    case Kind::Not: {
      // The argument of `not` is a condition itself, not a list of one:
      // {"kind":"not","args":{"kind":"timeout","args":{"elapsed_ms":5}}}.
      TerminationCondition inner;
      if (!read_condition(r, inner)) return false;
      out = TerminationCondition::negate(std::move(inner));
      return true;
    }
  }
  // Reached only for a value outside the enum, which the lookup in kKinds, yielding 0 to 6, cannot
  // produce.
  return false;
}

bool read_object_form(core::json::Reader& r, TerminationCondition& out) {
  if (!r.enter_nested()) return false;
  r.bump();
  bool have_kind = false;
  bool have_args = false;
  // A placeholder that is not consulted until have_kind is set.
  Kind kind = Kind::All;
  // "args" met before "kind": its text, read once the kind is known.
  std::string_view buffered;
  bool first = true;
  bool more;
  std::string_view key;
  while (true) {
    if (!r.map_next_key(first, more, key)) return false;
    if (!more) break;
    if (key == "kind") {
      if (have_kind) return fail_after_map(r, "duplicate field `kind`");
      have_kind = true;
      std::size_t index = 0;
      if (!r.map_colon() || !read_identifier(r, kKinds, index)) return false;
      kind = static_cast<Kind>(index);
      // True only when "args" came first. The saved text holds exactly one value, so a second
      // reader can take it from the start. Its error positions would count from the start of that
      // slice, so only the message is carried over and the failure is raised on the outer reader.
      if (have_args) {
        core::json::Reader sub(buffered);
        if (!read_payload(sub, kind, out)) return fail_after_map(r, sub.error().message);
      }
    } else if (key == "args") {
      if (have_args) return fail_after_map(r, "duplicate field `args`");
      have_args = true;
      if (!r.map_colon()) return false;
      // With the kind known, the payload is read in place and nothing is buffered.
      if (have_kind) {
        if (!read_payload(r, kind, out)) return false;
      } else {
        // The skip validates the text within the remaining nesting budget, so reading it
        // again later cannot nest deeper than the whole document may.
        (void)r.peek();
        const std::size_t start = r.pos();
        if (!r.skip_value()) return false;
        // A view into the reader's text, not a copy, so that text must stay alive until "kind" is
        // met.
        buffered = r.text().substr(start, r.pos() - start);
      }
    } else {
      return fail_after_map(r, unknown_field(key, kTagFields));
    }
  }
  r.bump();  // '}'
  r.leave_nested();
  // Checked only once the object is closed, since either member may come last. An empty object
  // reports `kind`; buffered args without a kind are never interpreted.
  if (!have_kind) return r.fail_here("missing field `kind`");
  if (!have_args) return r.fail_here("missing field `args`");
  return true;
}

bool read_array_form(core::json::Reader& r, TerminationCondition& out) {
  if (!r.enter_nested()) return false;
  r.bump();
  bool first = true;
  bool more;
  if (!r.seq_next(first, more)) return false;
  if (!more) {
    (void)r.seq_end();
    return r.fail_here("invalid length 0, expected " + std::string(kEnumExpectation));
  }
  std::size_t index = 0;
  // The kind has to come first in this form, so the payload can be read directly, without
  // buffering.
  if (!read_identifier(r, kKinds, index)) return false;
  if (!r.seq_next(first, more)) return false;
  if (!more) {
    (void)r.seq_end();
    return r.fail_here("invalid length 1, expected " + std::string(kEnumExpectation));
  }
  if (!read_payload(r, static_cast<Kind>(index), out)) return false;
  // Refuses a third element and consumes the closing bracket itself, unlike the object loops,
  // which step over their brace with bump.
  if (!r.seq_end()) return false;
  r.leave_nested();
  return true;
}

bool read_condition(core::json::Reader& r, TerminationCondition& out) {
  // Looks at the opening character without consuming it; each form enters its nesting level and
  // then steps over the bracket itself.
  const int c = r.peek();
  if (c < 0) return r.fail_peek(core::json::msg::kEofValue);
  if (c == '{') return read_object_form(r, out);
  if (c == '[') return read_array_form(r, out);
  return r.invalid_type(kEnumExpectation);
}

// `{"node":…,"path":…` of a condition on one node's output; the caller closes the object.
void open_node_path(std::string& out, const core::SharedText& node, const core::SharedText& path) {
  out += "{\"node\":";
  core::json::write_string(out, node.view());
  out += ",\"path\":";
  core::json::write_string(out, path.view());
}

void write_condition(std::string& out, const TerminationCondition& c) {
  // The wrapper opened here is closed after the switch, so each case writes just its args value. A
  // 5000 ms timeout gives {"kind":"timeout","args":{"elapsed_ms":5000}}.
  out += "{\"kind\":\"";
  out += TerminationCondition::kind_name(c.kind());
  out += "\",\"args\":";
  switch (c.kind()) {
    case Kind::FieldCompare: {
      // Relies on the leaf payload agreeing with kind(), since the accessor returns null for a
      // different payload. The other leaf cases depend on the same rule.
      const auto& fc = *c.if_field_compare();
      open_node_path(out, fc.node, fc.path);
      // Operator names are plain lowercase words, so they are quoted by hand rather than escaped
      // through write_string.
      out += ",\"op\":\"";
      out += comparison_op_name(fc.op);
      out += "\",\"value\":";
      core::json::write(out, fc.value);
      out += '}';
      break;
    }
    case Kind::Converged: {
      const auto& cv = *c.if_converged();
      open_node_path(out, cv.node, cv.path);
      out += ",\"tolerance\":";
      core::json::write_float(out, cv.tolerance);
      out += ",\"window\":";
      core::json::write_unsigned(out, cv.window);
      out += '}';
      break;
    }
    case Kind::Timeout:
      out += "{\"elapsed_ms\":";
      core::json::write_unsigned(out, c.if_timeout()->elapsed_ms);
      out += '}';
      break;
    case Kind::Callback:
      out += "{\"name\":";
      core::json::write_string(out, c.if_callback()->name.view());
      out += '}';
      break;
    case Kind::All:
    case Kind::Any: {
      out += '[';
      bool first = true;
      for (const TerminationCondition& child : c.children()) {
        if (!first) out += ',';
        first = false;
        write_condition(out, child);
      }
      out += ']';
      break;
    }
    case Kind::Not:
      if (c.children().empty()) {  // only a moved-from condition
        out += "{\"kind\":\"all\",\"args\":[]}";
      } else {
        write_condition(out, c.children().front());
      }
      break;
  }
  out += '}';
}

}  // namespace

// Appends to `out` without clearing it, so a condition can be written into a larger document.
void TerminationCondition::write_json(std::string& out) const { write_condition(out, *this); }

std::string TerminationCondition::to_json() const {
  std::string out;
  write_condition(out, *this);
  return out;
}

Result<TerminationCondition, core::json::Error> TerminationCondition::from_json(std::string_view text) {
  core::json::Reader r(text);
  TerminationCondition out;
  // finish() runs only after a successful read and refuses anything left after the condition.
  // Either failure leaves its error in the reader, from where it is taken.
  if (!read_condition(r, out) || !r.finish()) return unexpected(r.take_error());
  return out;
}

Result<TerminationCondition, core::json::Error> TerminationCondition::from_json_value(const core::json::Json& doc) {
  // Goes through text so that both entry points obey the same rules. Line and column in an error
  // therefore refer to the dumped text, not to the source `doc` was parsed from. The temporary
  // string lives until from_json returns, which covers any buffered view.
  return from_json(doc.dump());
}

}  // namespace verided::workflow

namespace verided::core::json {

// Works on the caller's reader, so the condition shares the nesting budget of the surrounding
// document. It does not call finish(), because the enclosing record continues after the condition.
bool FieldReader<workflow::TerminationCondition>::read(Reader& r, workflow::TerminationCondition& out) {
  return workflow::read_condition(r, out);
}

}  // namespace verided::core::json
