// Positional role addresses: a path of typed, numbered segments written D1-R1-T1-R2, in
// which every department (D) or team (T) segment is immediately followed by the role (R)
// that heads it. The canonical text form is the key of every governance table. Plain
// immutable values; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "governance/errors.hpp"

namespace verided::governance {

enum class NodeType : std::uint8_t { Department = 0, Team = 1, Role = 2 };

// "Department", "Team", "Role".
std::string_view node_type_name(NodeType type);
// The exact wire name, or nullopt.
std::optional<NodeType> node_type_from_name(std::string_view name);

inline constexpr std::size_t kMaxAddressSegments = 100;

struct AddressSegment {
  NodeType node_type = NodeType::Role;
  std::uint32_t sequence = 1;

  // One segment's text: blanks around it, a lower-case letter and a leading "+" or zeros
  // in the number are tolerated.
  static Result<AddressSegment, AddressError> parse(std::string_view text);
  static Result<AddressSegment, AddressError> make(NodeType type, std::uint32_t sequence);

  friend bool operator==(const AddressSegment&, const AddressSegment&) = default;
};

class Address {
 public:
  // R1: the smallest valid address, so records holding an address can be default-built
  // before a reader fills them in.
  Address() : segments_{AddressSegment{NodeType::Role, 1}} {}

  static Result<Address, AddressParseError> parse(std::string_view text);
  // The validating constructor: 1 to 100 segments under the grammar.
  static Result<Address, AddressError> from_segments(std::vector<AddressSegment> segments);

  const std::vector<AddressSegment>& segments() const { return segments_; }
  std::size_t depth() const { return segments_.size(); }
  const AddressSegment& last() const { return segments_.back(); }

  // The canonical text form, e.g. "D1-R1-T1-R2".
  std::string text() const;
  void append_text(std::string& out) const;

  // Strictly shorter and equal on every segment of its own.
  bool is_prefix_of(const Address& other) const;
  std::optional<Address> parent() const;
  // Every proper prefix that is an address, shortest first.
  std::vector<Address> ancestors() const;
  // Every prefix ending in a role, shortest first, this address included.
  std::vector<Address> role_prefixes() const;
  std::optional<Address> lca(const Address& other) const;

  // The head-role address of the innermost team, department, or either.
  std::optional<Address> team_segment() const;
  std::optional<Address> department_segment() const;
  std::optional<Address> containment_unit() const;

  // A copy extended by one segment, without checking the grammar.
  Address with(AddressSegment segment) const;

  friend bool operator==(const Address&, const Address&) = default;

 private:
  explicit Address(std::vector<AddressSegment> segments) : segments_(std::move(segments)) {}
  std::optional<Address> prefix_if_valid(std::size_t length) const;
  std::optional<Address> unit_ending_at_last(bool team, bool department) const;

  std::vector<AddressSegment> segments_;
};

// The grammar over the kinds alone: every D or T is immediately followed by an R.
Result<void, AddressError> check_grammar(const AddressSegment* first, std::size_t count);

}  // namespace verided::governance
