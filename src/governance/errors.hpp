// Every failure the governance engine reports: the address, compilation, access, envelope
// and store families, wrapped by the one top-level `ZarnError`. Each value renders one
// fixed message (what callers, Python included, see) and a debug text used inside
// diagnostic advisories. Plain values; any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace verided::governance {

// A violation of the D/T/R address grammar.
struct AddressError {
  enum class Kind : std::uint8_t {
    DepartmentMustBeFollowedByRole,
    TeamMustBeFollowedByRole,
    EmptyAddress,
    InvalidSequenceNumber,  // text: the number as written
    UnrecognizedNodeType,   // character
    MalformedSegment,       // text: the segment as written
    TooManySegments,        // text: the segment count, in decimal
  };
  Kind kind = Kind::EmptyAddress;
  std::string text;
  char32_t character = 0;

  static AddressError department_needs_role() { return {Kind::DepartmentMustBeFollowedByRole, {}, 0}; }
  static AddressError team_needs_role() { return {Kind::TeamMustBeFollowedByRole, {}, 0}; }
  static AddressError empty() { return {Kind::EmptyAddress, {}, 0}; }
  static AddressError invalid_sequence(std::string text) { return {Kind::InvalidSequenceNumber, std::move(text), 0}; }
  static AddressError unrecognized(char32_t c) { return {Kind::UnrecognizedNodeType, {}, c}; }
  static AddressError malformed(std::string text) { return {Kind::MalformedSegment, std::move(text), 0}; }
  static AddressError too_many_segments(std::size_t count) {
    return {Kind::TooManySegments, std::to_string(count), 0};
  }

  std::string message() const;
  std::string debug() const;
  friend bool operator==(const AddressError&, const AddressError&) = default;
};

// Why `Address::parse` refused a text.
struct AddressParseError {
  enum class Kind : std::uint8_t { Empty, InvalidFormat, InvalidSegment, GrammarViolation };
  Kind kind = Kind::Empty;
  std::string text;     // InvalidFormat, InvalidSegment
  AddressError grammar; // GrammarViolation

  static AddressParseError invalid_format(std::string text) { return {Kind::InvalidFormat, std::move(text), {}}; }
  static AddressParseError violation(AddressError e) { return {Kind::GrammarViolation, {}, std::move(e)}; }

  std::string message() const;
  std::string debug() const;
  friend bool operator==(const AddressParseError&, const AddressParseError&) = default;
};

// Why an organisation definition did not compile.
struct CompilationError {
  enum class Kind : std::uint8_t {
    DanglingReference,   // role_id = first, ref_id = second
    DuplicateRoleId,     // first
    CycleDetected,       // cycle
    DepthExceeded,       // count = depth, max
    ChildrenExceeded,    // first = parent, count, max
    NodeLimitExceeded,   // count, max
    GrammarViolation,    // grammar
    InconsistentStructure,  // first = reason
  };
  Kind kind = Kind::InconsistentStructure;
  std::string first;
  std::string second;
  std::vector<std::string> cycle;
  std::uint64_t count = 0;
  std::uint64_t max = 0;
  AddressError grammar;

  static CompilationError dangling(std::string role_id, std::string ref_id);
  static CompilationError duplicate(std::string id);
  static CompilationError cycle_detected(std::vector<std::string> ids);
  static CompilationError depth_exceeded(std::uint64_t depth, std::uint64_t max);
  static CompilationError children_exceeded(std::string parent, std::uint64_t count, std::uint64_t max);
  static CompilationError node_limit(std::uint64_t count, std::uint64_t max);
  static CompilationError grammar_violation(AddressError e);
  static CompilationError inconsistent(std::string reason);

  std::string message() const;
  std::string debug() const;
  friend bool operator==(const CompilationError&, const CompilationError&) = default;
};

// A role, knowledge item, organisation or classification an operation needs is missing.
struct AccessError {
  enum class Kind : std::uint8_t { RoleNotFound, KnowledgeNotFound, OrgMismatch, VacantRole, UnknownClassification };
  Kind kind = Kind::RoleNotFound;
  std::string text;

  std::string message() const;
  std::string debug() const;
  friend bool operator==(const AccessError&, const AccessError&) = default;
};

// A constraint envelope could not be computed or checked.
struct EnvelopeError {
  enum class Kind : std::uint8_t { MissingAncestor, WideningViolation, NaNOrInf, NullDimension, RoleFetchFailed, Toctou };
  Kind kind = Kind::WideningViolation;
  std::string text;

  static EnvelopeError widening(std::string text) { return {Kind::WideningViolation, std::move(text)}; }

  std::string message() const;
  std::string debug() const;
  friend bool operator==(const EnvelopeError&, const EnvelopeError&) = default;
};

// A governance store failed.
struct StoreError {
  enum class Kind : std::uint8_t {
    NotFound,
    CapacityExceeded,  // current, max
    SerializationError,
    DatabaseError,
    ConcurrencyError,
    IntegrityError,
    EnumerationUnsupported,
  };
  Kind kind = Kind::NotFound;
  std::string text;
  std::uint64_t current = 0;
  std::uint64_t max = 0;

  static StoreError capacity(std::uint64_t current, std::uint64_t max) { return {Kind::CapacityExceeded, {}, current, max}; }
  static StoreError serialization(std::string text) { return {Kind::SerializationError, std::move(text), 0, 0}; }

  std::string message() const;
  std::string debug() const;
  friend bool operator==(const StoreError&, const StoreError&) = default;
};

// Failures without a more specific kind.
struct GovernanceFailure {
  std::string text;
  friend bool operator==(const GovernanceFailure&, const GovernanceFailure&) = default;
};

// An action text refused before any evaluation; `reason` is one of the three fixed texts.
struct InvalidAction {
  std::string reason;
  friend bool operator==(const InvalidAction&, const InvalidAction&) = default;
};

// The governance engine's one error type; variants in declaration order.
class ZarnError {
 public:
  using Value = std::variant<AddressParseError, CompilationError, AccessError, EnvelopeError, StoreError,
                             GovernanceFailure, InvalidAction>;

  ZarnError(AddressParseError e) : value_(std::move(e)) {}
  ZarnError(AddressError e) : value_(AddressParseError::violation(std::move(e))) {}
  ZarnError(CompilationError e) : value_(std::move(e)) {}
  ZarnError(AccessError e) : value_(std::move(e)) {}
  ZarnError(EnvelopeError e) : value_(std::move(e)) {}
  ZarnError(StoreError e) : value_(std::move(e)) {}
  ZarnError(GovernanceFailure e) : value_(std::move(e)) {}
  ZarnError(InvalidAction e) : value_(std::move(e)) {}

  static ZarnError governance(std::string text) { return GovernanceFailure{std::move(text)}; }
  static ZarnError invalid_action(std::string reason) { return InvalidAction{std::move(reason)}; }

  const Value& value() const { return value_; }
  template <class T>
  const T* get() const { return std::get_if<T>(&value_); }

  std::string message() const;
  std::string debug() const;
  friend bool operator==(const ZarnError&, const ZarnError&) = default;

 private:
  Value value_;
};

// The outcome of testing one declared value against an allow list and a deny list.
struct ListMembership {
  enum class Kind : std::uint8_t { Allowed, DeniedByDenyList, NotOnAllowList, AbsentUnderAllowList, MalformedDeclaration };
  Kind kind = Kind::Allowed;
  std::string reason;  // MalformedDeclaration

  std::string debug() const;
  friend bool operator==(const ListMembership&, const ListMembership&) = default;
};

}  // namespace verided::governance
