/*
 * Turns the governance error values into text and builds the values of CompilationError. Each
 * error type picks its wording from its kind and reads just the fields that belong to that kind,
 * so kind and fields have to be set together; the CompilationError factories do this for their
 * type. There are two forms of text: message() gives a sentence, while debug() gives the kind's
 * name with its fields in a structured form. Errors nest, and an outer error asks the inner one
 * for the same form. ZarnError sits at the outside and forwards to whichever alternative it holds.
 * Nothing here changes an existing error or keeps state between calls.
 */
#include "governance/errors.hpp"

#include "governance/addressing.hpp"

#include <fmt/format.h>

#include "core/overloaded.hpp"
#include "core/text_forms.hpp"
#include "core/utf8.hpp"

namespace verided::governance {

namespace {

// The debug form keeps a text apart from the parentheses, commas and braces that debug() puts
// around it.
std::string quoted(std::string_view text) { return core::text_forms::string_debug(text); }
// Inner goes in exactly as given, so a caller quotes free text first and passes numbers or already
// built debug text as they are: "TooManySegments" with "120" gives TooManySegments(120).
std::string wrapped(std::string_view name, std::string_view inner) { return fmt::format("{}({})", name, inner); }

}  // namespace

// ---- AddressError ----

std::string AddressError::message() const {
  // The switch has no default; a kind that matches no case falls through to the empty string at
  // the end. A new kind therefore needs a case both here and in debug(), or it prints as nothing.
  switch (kind) {
    case Kind::DepartmentMustBeFollowedByRole:
      return "Department (D) segment must be immediately followed by a Role (R) segment";
    case Kind::TeamMustBeFollowedByRole:
      return "Team (T) segment must be immediately followed by a Role (R) segment";
    case Kind::EmptyAddress:
      return "address must contain at least one segment";
    case Kind::InvalidSequenceNumber:
      return fmt::format("invalid sequence number '{}': must be >= 1", text);
    case Kind::UnrecognizedNodeType: {
      // The offending character is appended to a string as UTF-8 first, so the message shows the
      // character itself inside the quotes.
      std::string c;
      core::utf8::append(c, character);
      return fmt::format("unrecognized node type character: '{}'", c);
    }
    case Kind::MalformedSegment:
      return fmt::format("segment must be a type character (D/T/R) followed by a positive integer, got: '{}'", text);
    // For this kind text holds the number of segments found, already in text form; the maximum is
    // not stored in the error but taken from kMaxAddressSegments.
    case Kind::TooManySegments:
      return fmt::format("address has {} segments, maximum is {}", text, kMaxAddressSegments);
  }
  return {};
}

std::string AddressError::debug() const {
  switch (kind) {
    case Kind::DepartmentMustBeFollowedByRole: return "DepartmentMustBeFollowedByRole";
    case Kind::TeamMustBeFollowedByRole: return "TeamMustBeFollowedByRole";
    case Kind::EmptyAddress: return "EmptyAddress";
    case Kind::InvalidSequenceNumber: return wrapped("InvalidSequenceNumber", quoted(text));
    case Kind::UnrecognizedNodeType: return wrapped("UnrecognizedNodeType", core::text_forms::char_debug(character));
    case Kind::MalformedSegment: return wrapped("MalformedSegment", quoted(text));
    // Left unquoted, unlike the other texts here, because it is a count and should read as a
    // number.
    case Kind::TooManySegments: return wrapped("TooManySegments", text);
  }
  return {};
}

// ---- AddressParseError ----

std::string AddressParseError::message() const {
  switch (kind) {
    case Kind::Empty: return "address is empty";
    case Kind::InvalidFormat: return fmt::format("invalid segment format: {}", text);
    case Kind::InvalidSegment: return fmt::format("invalid segment: {}", text);
    // The nested AddressError speaks for itself, with no prefix: a grammar error of kind
    // EmptyAddress reads "address must contain at least one segment", while this type's own Empty
    // reads "address is empty".
    case Kind::GrammarViolation: return grammar.message();
  }
  return {};
}

std::string AddressParseError::debug() const {
  switch (kind) {
    case Kind::Empty: return "Empty";
    case Kind::InvalidFormat: return wrapped("InvalidFormat", quoted(text));
    case Kind::InvalidSegment: return wrapped("InvalidSegment", quoted(text));
    // The nested debug form is already complete and must not be quoted again; an inner
    // EmptyAddress gives GrammarViolation(EmptyAddress).
    case Kind::GrammarViolation: return wrapped("GrammarViolation", grammar.debug());
  }
  return {};
}

// ---- CompilationError ----

CompilationError CompilationError::dangling(std::string role_id, std::string ref_id) {
  // Like the factories below, this starts from a default value and fills in the kind and the
  // fields that message() and debug() read for it; the rest keep their defaults. Here first is the
  // role that holds the reference and second the role it names, and swapping them would turn the
  // sentence round.
  CompilationError e;
  e.kind = Kind::DanglingReference;
  e.first = std::move(role_id);
  e.second = std::move(ref_id);
  return e;
}
CompilationError CompilationError::duplicate(std::string id) {
  CompilationError e;
  e.kind = Kind::DuplicateRoleId;
  e.first = std::move(id);
  return e;
}
CompilationError CompilationError::cycle_detected(std::vector<std::string> ids) {
  CompilationError e;
  e.kind = Kind::CycleDetected;
  // The ids are kept in the order given, which is the order in which both text forms list them.
  e.cycle = std::move(ids);
  return e;
}
CompilationError CompilationError::depth_exceeded(std::uint64_t depth, std::uint64_t max) {
  CompilationError e;
  e.kind = Kind::DepthExceeded;
  // The depth shares the count field with the child and node totals; only kind tells which of them
  // it is.
  e.count = depth;
  e.max = max;
  return e;
}
CompilationError CompilationError::children_exceeded(std::string parent, std::uint64_t count, std::uint64_t max) {
  CompilationError e;
  e.kind = Kind::ChildrenExceeded;
  e.first = std::move(parent);
  e.count = count;
  e.max = max;
  return e;
}
CompilationError CompilationError::node_limit(std::uint64_t count, std::uint64_t max) {
  CompilationError e;
  e.kind = Kind::NodeLimitExceeded;
  e.count = count;
  e.max = max;
  return e;
}
CompilationError CompilationError::grammar_violation(AddressError g) {
  CompilationError e;
  e.kind = Kind::GrammarViolation;
  e.grammar = std::move(g);
  return e;
}
CompilationError CompilationError::inconsistent(std::string reason) {
  CompilationError e;
  e.kind = Kind::InconsistentStructure;
  // The generic first field carries the reason here, not a role id.
  e.first = std::move(reason);
  return e;
}

std::string CompilationError::message() const {
  // What first, count and max mean depends on kind, so each case must match the factory that
  // filled them. A depth of 12 against a limit of 10 reads "depth limit exceeded: depth 12 exceeds
  // maximum 10".
  switch (kind) {
    case Kind::DanglingReference:
      return fmt::format("dangling reference: role '{}' references non-existent role '{}'", first, second);
    case Kind::DuplicateRoleId: return fmt::format("duplicate role ID: '{}'", first);
    case Kind::CycleDetected: return fmt::format("cycle detected in reporting chain: {}", core::text_forms::string_list_debug(cycle));
    case Kind::DepthExceeded: return fmt::format("depth limit exceeded: depth {} exceeds maximum {}", count, max);
    case Kind::ChildrenExceeded:
      return fmt::format("children limit exceeded: parent '{}' has {} children (max {})", first, count, max);
    case Kind::NodeLimitExceeded: return fmt::format("node limit exceeded: {} nodes (max {})", count, max);
    case Kind::GrammarViolation: return fmt::format("grammar violation during compilation: {}", grammar.message());
    case Kind::InconsistentStructure: return fmt::format("inconsistent compiled org: {}", first);
  }
  return {};
}

std::string CompilationError::debug() const {
  switch (kind) {
    case Kind::DanglingReference:
      // Doubled braces are how fmt writes a literal brace, so the result reads DanglingReference {
      // role_id: ..., ref_id: ... }. The labels restore the meaning that the shared field names
      // hide.
      return fmt::format("DanglingReference {{ role_id: {}, ref_id: {} }}", quoted(first), quoted(second));
    case Kind::DuplicateRoleId: return wrapped("DuplicateRoleId", quoted(first));
    case Kind::CycleDetected: return wrapped("CycleDetected", core::text_forms::string_list_debug(cycle));
    case Kind::DepthExceeded: return fmt::format("DepthExceeded {{ depth: {}, max: {} }}", count, max);
    case Kind::ChildrenExceeded:
      return fmt::format("ChildrenExceeded {{ parent: {}, count: {}, max: {} }}", quoted(first), count, max);
    case Kind::NodeLimitExceeded: return fmt::format("NodeLimitExceeded {{ count: {}, max: {} }}", count, max);
    case Kind::GrammarViolation: return wrapped("GrammarViolation", grammar.debug());
    case Kind::InconsistentStructure: return fmt::format("InconsistentStructure {{ reason: {} }}", quoted(first));
  }
  return {};
}

// ---- AccessError ----

std::string AccessError::message() const {
  // OrgMismatch and UnknownClassification have fixed sentences, so a text set on them does not
  // appear in either form.
  switch (kind) {
    case Kind::RoleNotFound: return fmt::format("role not found: '{}'", text);
    case Kind::KnowledgeNotFound: return fmt::format("knowledge item not found: '{}'", text);
    case Kind::OrgMismatch: return "org mismatch: role and knowledge item belong to different organizations";
    case Kind::VacantRole: return fmt::format("role is vacant: '{}'", text);
    case Kind::UnknownClassification: return "unknown classification level";
  }
  return {};
}

std::string AccessError::debug() const {
  switch (kind) {
    case Kind::RoleNotFound: return wrapped("RoleNotFound", quoted(text));
    case Kind::KnowledgeNotFound: return wrapped("KnowledgeNotFound", quoted(text));
    case Kind::OrgMismatch: return "OrgMismatch";
    case Kind::VacantRole: return wrapped("VacantRole", quoted(text));
    case Kind::UnknownClassification: return "UnknownClassification";
  }
  return {};
}

// ---- EnvelopeError ----

std::string EnvelopeError::message() const {
  switch (kind) {
    case Kind::MissingAncestor: return fmt::format("missing ancestor envelope: {}", text);
    case Kind::WideningViolation: return fmt::format("monotonic tightening violation: {}", text);
    case Kind::NaNOrInf: return fmt::format("NaN or Infinity in numeric field: {}", text);
    case Kind::NullDimension: return fmt::format("null dimension (unconstrained): {}", text);
    case Kind::RoleFetchFailed: return fmt::format("role fetch failed during envelope computation: {}", text);
    case Kind::Toctou: return fmt::format("TOCTOU version mismatch: {}", text);
  }
  return {};
}

std::string EnvelopeError::debug() const {
  // The name is looked up by the numeric value of kind, so this list must keep the order of the
  // enumerators, counted from 0: value 1 prints as WideningViolation(...). A new kind needs its
  // name at the same position.
  static constexpr std::string_view kNames[] = {"MissingAncestor", "WideningViolation", "NaNOrInf",
                                                "NullDimension",   "RoleFetchFailed",   "Toctou"};
  return wrapped(kNames[static_cast<std::size_t>(kind)], quoted(text));
}

// ---- StoreError ----

std::string StoreError::message() const {
  switch (kind) {
    case Kind::NotFound: return fmt::format("not found: {}", text);
    // The one kind here that reports numbers: current and max are used and text is ignored, as in
    // debug().
    case Kind::CapacityExceeded: return fmt::format("store capacity exceeded: {} items (max {})", current, max);
    case Kind::SerializationError: return fmt::format("serialization error: {}", text);
    case Kind::DatabaseError: return fmt::format("database error: {}", text);
    case Kind::ConcurrencyError: return fmt::format("concurrency error: {}", text);
    case Kind::IntegrityError: return fmt::format("integrity verification failed: {}", text);
    case Kind::EnumerationUnsupported: return fmt::format("enumeration unsupported: {}", text);
  }
  return {};
}

std::string StoreError::debug() const {
  // Indexed by the value of kind, so the order must follow the enumerators. CapacityExceeded keeps
  // its entry although it is handled separately below; without it the later names would move up by
  // one and value 2 would print DatabaseError instead of SerializationError.
  static constexpr std::string_view kNames[] = {"NotFound",         "CapacityExceeded", "SerializationError",
                                                "DatabaseError",    "ConcurrencyError", "IntegrityError",
                                                "EnumerationUnsupported"};
  // Handled before the lookup because its data is two numbers, which the name-and-text form below
  // would leave out.
  if (kind == Kind::CapacityExceeded) return fmt::format("CapacityExceeded {{ current: {}, max: {} }}", current, max);
  return wrapped(kNames[static_cast<std::size_t>(kind)], quoted(text));
}

// ---- ZarnError ----

std::string ZarnError::message() const {
  // The two alternatives named here carry plain text and get their prefix on the spot. The generic
  // lambda takes the others through their own message(), without a prefix; overload resolution
  // prefers the exact lambdas, so it does not capture those two. A new alternative that has
  // message() needs no change here.
  return std::visit(core::Overloaded{
                        [](const GovernanceFailure& e) { return fmt::format("governance: {}", e.text); },
                        [](const InvalidAction& e) { return fmt::format("action refused: {}", e.reason); },
                        [](const auto& e) { return e.message(); },
                    },
                    value_);
}

std::string ZarnError::debug() const {
  // Each alternative is named, with no catch-all, because each adds its own outer name; a new
  // alternative needs a lambda here. The layers add up: an address parse error with a grammar
  // violation of kind EmptyAddress gives Address(GrammarViolation(EmptyAddress)).
  return std::visit(core::Overloaded{
                        [](const AddressParseError& e) { return wrapped("Address", e.debug()); },
                        [](const CompilationError& e) { return wrapped("Compilation", e.debug()); },
                        [](const AccessError& e) { return wrapped("Access", e.debug()); },
                        [](const EnvelopeError& e) { return wrapped("Envelope", e.debug()); },
                        [](const StoreError& e) { return wrapped("Store", e.debug()); },
                        [](const GovernanceFailure& e) { return wrapped("Governance", quoted(e.text)); },
                        [](const InvalidAction& e) {
                          return fmt::format("InvalidAction {{ reason: {} }}", quoted(e.reason));
                        },
                    },
                    value_);
}

// ---- ListMembership ----

std::string ListMembership::debug() const {
  // Only MalformedDeclaration carries a reason; the other outcomes are fully told by their name.
  switch (kind) {
    case Kind::Allowed: return "Allowed";
    case Kind::DeniedByDenyList: return "DeniedByDenyList";
    case Kind::NotOnAllowList: return "NotOnAllowList";
    case Kind::AbsentUnderAllowList: return "AbsentUnderAllowList";
    case Kind::MalformedDeclaration: return wrapped("MalformedDeclaration", quoted(reason));
  }
  return {};
}

}  // namespace verided::governance
