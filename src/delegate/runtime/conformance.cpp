/*
 * Builds, checks and serialises conformance vectors, each tying a scenario and its expected
 * outcome to a numbered section of a spec. Anchors pass through SpecAnchor::parse and vectors
 * through create, whether they come from the built-in table, the wire form or JSON text, so these
 * routes share one set of rules. Uniqueness of ids concerns a whole set and is checked only by
 * validate_vector_set. JSON reading adds the reader's position to a fault by reporting it through
 * the reader.
 */
#include "delegate/runtime/conformance.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "core/json/reader.hpp"
#include "core/result_try.hpp"
#include "core/utf8.hpp"

namespace verided::delegate::runtime {

std::string ConformanceError::message() const {
  if (const auto* a = std::get_if<InvalidAnchor>(&detail)) return "invalid spec-\u00a7 anchor: " + a->detail;
  if (const auto* e = std::get_if<EmptyField>(&detail)) {
    return fmt::format("conformance vector field `{}` is empty -- {}", e->field, e->description);
  }
  // Reached when the two alternatives above are ruled out; std::get throws if the variant holds
  // anything but DuplicateId, so a new kind of error needs its own branch before this line.
  return fmt::format("duplicate conformance vector id `{}` -- vector ids MUST be unique within a set",
                     std::get<DuplicateId>(detail).id);
}

namespace {

ConformanceError conformance_anchor_fault(std::string detail) {
  return ConformanceError{ConformanceError::InvalidAnchor{std::move(detail)}};
}

// Text made only of white space counts as empty. The trimmed form is used for this test alone, and
// a vector keeps its fields as given.
bool conformance_blank(std::string_view text) { return core::utf8::trim_white_space(text).empty(); }

Result<void, ConformanceError> conformance_filled(std::string_view value, std::string_view field,
                                                  std::string_view description) {
  if (!conformance_blank(value)) return {};
  return unexpected(ConformanceError{ConformanceError::EmptyField{field, description}});
}

}  // namespace

Result<SpecAnchor, ConformanceError> SpecAnchor::parse(std::string_view text) {
  // Has to come first: all_of is true for an empty range, and front() and back() below need at
  // least one character.
  if (text.empty()) {
    return unexpected(conformance_anchor_fault(
        "the spec-\u00a7 anchor is empty -- every conformance vector MUST anchor to a Tessel-spec section number"));
  }
  const bool dotted_decimal =
      std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || c == '.'; });
  if (!dotted_decimal) {
    return unexpected(conformance_anchor_fault(
        fmt::format("section `{}` is not a dotted-decimal number -- a spec-\u00a7 anchor is ASCII digits with "
                    "interior dots only (e.g. `7.3`), never a prose label or an engine symbol",
                    text)));
  }
  // Refuses ".5", "5.", "5..1" and a lone ".", so every part between dots has at least one digit.
  // "7.3" and "10" pass, and so does "07.3", as leading zeros and the size of a part are not
  // examined.
  if (text.front() == '.' || text.back() == '.' || text.find("..") != std::string_view::npos) {
    return unexpected(conformance_anchor_fault(
        fmt::format("section `{}` has a leading, trailing, or doubled dot -- a spec-\u00a7 anchor is a well-formed "
                    "dotted-decimal number",
                    text)));
  }
  return SpecAnchor(std::string(text));
}

// Checks id, given and behaviour in that order and returns the first blank one. The anchor is not
// looked at, since its form is the concern of SpecAnchor::parse.
Result<void, ConformanceError> ConformanceVector::validate() const {
  if (auto ok = conformance_filled(id, "id",
                                   "a vector id (e.g. `DV-7.3-001`) so a cross-impl receipt can address the vector");
      !ok) {
    return ok;
  }
  if (auto ok = conformance_filled(given, "given", "the scenario the vector sets up, in plain spec language"); !ok) {
    return ok;
  }
  return conformance_filled(behaviour, "behaviour",
                            "the spec-\u00a7-numbered behaviour the runtime MUST exhibit, in plain spec language");
}

Result<ConformanceVector, ConformanceError> ConformanceVector::create(std::string id, SpecAnchor anchor,
                                                                      std::string given, std::string behaviour,
                                                                      BehaviouralOutcome expected) {
  // The vector is assembled first so that validate can run on the finished value; on a fault it is
  // dropped together with the strings moved into it.
  ConformanceVector v{std::move(id), std::move(anchor), std::move(given), std::move(behaviour), expected};
  if (auto ok = v.validate(); !ok) return unexpected(std::move(ok.error()));
  return v;
}

ConformanceVectorWire ConformanceVector::to_wire() const {
  return {id, spec_anchor.section(), given, behaviour, expected};
}

Result<ConformanceVector, ConformanceError> ConformanceVector::from_wire(ConformanceVectorWire wire) {
  // The anchor is parsed before create runs, so a wire form with both a bad anchor and a blank id
  // reports the anchor.
  VERIDED_TRY(anchor, SpecAnchor::parse(wire.spec_anchor));
  return create(std::move(wire.id), std::move(*anchor), std::move(wire.given), std::move(wire.behaviour),
                wire.expected);
}

namespace {

// The anchor is parsed as soon as its value is read, so its fault is reported there.
bool conformance_read_anchor(core::json::Reader& r, std::string& out) {
  if (!core::json::read_field(r, out)) return false;
  // The parsed anchor is discarded, because the wire struct holds plain text and from_wire parses
  // it again. On failure `out` already contains the refused text, so it must not be used after a
  // false return.
  auto anchor = SpecAnchor::parse(out);
  if (!anchor) return r.fail_here(anchor.error().message());
  return true;
}

// The wire form with its anchor checked as soon as it is read.
struct AnchoredVectorWire {
  std::string id;
  std::string spec_anchor;
  std::string given;
  std::string behaviour;
  // Only a starting value: the member is required below, so JSON that omits it is refused and
  // never read as Accept.
  BehaviouralOutcome expected = BehaviouralOutcome::Accept;
  static constexpr auto json_record() {
    using T = AnchoredVectorWire;
    namespace j = core::json;
    // The record carries the name of the public wire form, not of this local struct. Only
    // spec_anchor gets a reader of its own; the others are read in the ordinary way for their
    // types.
    return j::record<T>("ConformanceVectorWire", j::required("id", &T::id),
                        j::with_reader(j::required("spec_anchor", &T::spec_anchor), &conformance_read_anchor),
                        j::required("given", &T::given), j::required("behaviour", &T::behaviour),
                        j::required("expected", &T::expected));
  }
};

}  // namespace

Result<ConformanceVector, core::json::Error> ConformanceVector::from_json(std::string_view text) {
  core::json::Reader r(text);
  AnchoredVectorWire wire;
  if (!core::json::read_field(r, wire)) return unexpected(r.take_error());
  // The anchor already passed while it was read, so a failure here comes from a blank id, given or
  // behaviour. Those are known only once the whole object is in.
  auto vector = from_wire({std::move(wire.id), std::move(wire.spec_anchor), std::move(wire.given),
                           std::move(wire.behaviour), wire.expected});
  if (!vector) {
    (void)r.fail_here(vector.error().message());
    // The fault is first placed in the reader so that both kinds of failure leave as the same JSON
    // error type, taken from one place.
    return unexpected(r.take_error());
  }
  // Refuses anything left after the object. It runs last, so text with a blank id and trailing
  // characters reports the blank id.
  if (!r.finish()) return unexpected(r.take_error());
  return std::move(*vector);
}

Result<void, ConformanceError> validate_vector_set(std::span<const ConformanceVector> vectors) {
  // The views borrow the ids of `vectors`, which stay in place for the length of the call. Each id
  // is searched for linearly, so the cost grows with the square of the set's size.
  std::vector<std::string_view> seen;
  seen.reserve(vectors.size());
  for (const ConformanceVector& v : vectors) {
    // Runs before the duplicate test, so two vectors with blank ids report the first as empty and
    // not the second as a duplicate. An empty set passes.
    if (auto ok = v.validate(); !ok) return ok;
    // Ids are compared byte for byte: "DV-5-001" and "dv-5-001" are two different ids.
    if (std::find(seen.begin(), seen.end(), std::string_view(v.id)) != seen.end()) {
      return unexpected(ConformanceError{ConformanceError::DuplicateId{v.id}});
    }
    seen.push_back(v.id);
  }
  return {};
}

namespace {

// Holds views so that the table can be a compile-time constant; spec_vectors copies them into
// owned strings.
struct SuiteRow {
  std::string_view id;
  std::string_view anchor;
  std::string_view given;
  std::string_view behaviour;
  BehaviouralOutcome expected;
};

// The length is written out, so a new row means raising it too. A length larger than the number of
// rows would compile and leave empty rows at the end, whose empty anchor makes spec_vectors fail.
constexpr std::array<SuiteRow, 4> kSuite{{
    {"DV-5-001", "5",
     "Genesis Record G authorizes a Delegate, and a Delegation D from that Delegate widens the Financial dimension "
     "of its constraint envelope relative to G",
     "the runtime MUST reject Delegation D -- a delegated constraint envelope may only tighten, never widen, a ZARN "
     "dimension within a single lifecycle; widening requires a new Genesis Record",
     BehaviouralOutcome::Reject},
    {"DV-5-002", "5",
     "a Delegation D carries a multi-signature approval quorum, and its quorum is weakened relative to issuance -- "
     "the approval threshold is lowered (fewer signers required) or an authorized signer is swapped for a different "
     "key",
     "the runtime MUST reject Delegation D -- a lowered threshold or an altered signer set widens who may act, and a "
     "delegated authority may only tighten, never widen, within a single lifecycle; the signed approval quorum is "
     "part of the delegation's integrity",
     BehaviouralOutcome::Reject},
    {"DV-10-001", "10",
     "a Connector provisions a service account whose principal is identical to the sovereign (human) principal the "
     "Delegate acts for",
     "the runtime MUST reject the Connector binding -- a Delegate acts through a scoped service-account principal "
     "distinct from the sovereign principal; an identical principal is impersonation, which collapses the "
     "Genesis-to-Delegation attribution chain",
     BehaviouralOutcome::Reject},
    {"DV-12-001", "12",
     "two Delegates disagree on an action and their constraint envelopes are incomparable -- each envelope widens a "
     "ZARN dimension that the other envelope restricts, so neither envelope is a subset of the other",
     "the runtime MUST escalate the disagreement to a human -- the conflict-resolution model defers to the stricter "
     "envelope only when the two envelopes are comparable; an incomparable pair has no stricter envelope to defer "
     "to, so the runtime MUST route the conflict to a human rather than silently pick a winner",
     BehaviouralOutcome::EscalateToHuman},
}};

}  // namespace

Result<std::vector<ConformanceVector>, ConformanceError> spec_vectors() {
  std::vector<ConformanceVector> out;
  out.reserve(kSuite.size());
  for (const SuiteRow& row : kSuite) {
    // Built-in rows get no shortcut: each is parsed and validated like outside input, and one
    // malformed row fails the whole call instead of shortening the list. Repeated ids are not
    // noticed here.
    VERIDED_TRY(anchor, SpecAnchor::parse(row.anchor));
    VERIDED_TRY(v, ConformanceVector::create(std::string(row.id), std::move(*anchor), std::string(row.given),
                                             std::string(row.behaviour), row.expected));
    out.push_back(std::move(*v));
  }
  return out;
}

std::string vectors_json(std::span<const ConformanceVector> vectors) {
  std::string out = "[";
  bool first = true;
  for (const ConformanceVector& v : vectors) {
    // The comma goes before every element but the first, so no vectors give "[]" and two give
    // "[a,b]" in the order of the span.
    if (!first) out += ',';
    first = false;
    // Goes through the wire form, which holds the anchor as its section text. Nothing is validated
    // on the way out, so a vector with a blank field is written as it stands.
    v.to_wire().write_json(out);
  }
  out += ']';
  return out;
}

}  // namespace verided::delegate::runtime
