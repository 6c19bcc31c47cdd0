/*
 * Builds, reads and prints delegation records for Python. Construction parses both addresses,
 * turns the given scope names into dimensions and stamps the creation time; after that the
 * functions read the record through a const reference. One lookup serves both the scope given at
 * construction and the name asked of allows_dimension, so the two accept the same spellings. One
 * clock likewise serves the creation stamp and the check whether the record is in force. The
 * define step at the end binds these free functions to the Python class.
 */
#include "bindings/python/zarn/zarn_delegation.hpp"

#include <array>
#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "bindings/python/zarn/zarn_args.hpp"
#include "core/case_mapping.hpp"

namespace verided::py {

namespace zarn_delegation_ops {

using ::verided::vrix::DimensionName;
using zarn::PyDelegationRecord;

constexpr const char* kDelegationDoc =
    "A delegation record scoping authority by constraint dimensions.\n"
    "\n"
    "Transfers governance authority from one role to another within the D/T/R hierarchy,\n"
    "optionally restricted to specific constraint dimensions.";

// Keys must be in lower case, because scope_dimension compares them with lowered input. DataAccess
// has two keys, so "data_access" and "DataAccess" (lowered to "dataaccess") both reach it. Keep
// the array size equal to the number of entries: a larger size would add an empty name that
// matches empty input.
constexpr std::array<std::pair<std::string_view, DimensionName>, 6> kScopeNames{{
    {"financial", DimensionName::Financial},
    {"operational", DimensionName::Operational},
    {"temporal", DimensionName::Temporal},
    {"data_access", DimensionName::DataAccess},
    {"dataaccess", DimensionName::DataAccess},
    {"communication", DimensionName::Communication},
}};

// A scope name in any letter case; none for a name that is no dimension.
std::optional<DimensionName> scope_dimension(std::string_view text) {
  const std::string lowered = core::case_mapping::lower_case(text);
  for (const auto& [name, dimension] : kScopeNames) {
    if (name == lowered) return dimension;
  }
  return std::nullopt;
}

// The tick of system_clock differs between platforms, so the cast fixes the unit to nanoseconds.
core::UtcNanos utc_now() {
  return std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
}

// Unknown scope names are dropped: a given scope, even an empty one, allows only what it names.
// A role that names itself as the delegate is refused: authority it would hand itself.
Result<PyDelegationRecord, ErrorValue> make_record(std::string delegation_id, std::string_view delegator,
                                                   std::string_view delegate,
                                                   std::optional<std::vector<std::string>> dimension_scope) {
  auto from = governance::Address::parse(delegator);
  if (!from) return unexpected(value_error(from.error().message()));
  auto to = governance::Address::parse(delegate);
  if (!to) return unexpected(value_error(to.error().message()));
  // Compares the parsed addresses, not the raw arguments, and must run before the moves below take
  // them over.
  if (from->text() == to->text()) {
    return unexpected(value_error(fmt::format(
        "role {} cannot delegate to itself (delegator and delegate are the same)", from->text())));
  }
  governance::GovernanceDelegationRecord record;
  record.delegation_id = std::move(delegation_id);
  record.delegator = std::move(*from);
  record.delegate = std::move(*to);
  // None leaves the field unset. Otherwise emplace() makes an empty scope first, so ["Financial",
  // "colour"] ends as Financial alone and ["colour"] as a scope that names nothing.
  if (dimension_scope) {
    record.dimension_scope.emplace();
    for (const std::string& name : *dimension_scope) {
      if (auto dimension = scope_dimension(name)) record.dimension_scope->insert(*dimension);
    }
  }
  record.created_at = utc_now();
  return PyDelegationRecord{std::move(record)};
}

std::string delegation_id(const PyDelegationRecord& self) { return self.record.delegation_id; }
std::string delegator(const PyDelegationRecord& self) { return self.record.delegator.text(); }
std::string delegate(const PyDelegationRecord& self) { return self.record.delegate.text(); }
// Names come back as json_name spells them, not as the caller typed them. None means that no scope
// was given; an empty list means that a scope was given but named no known dimension.
std::optional<std::vector<std::string>> dimension_scope(const PyDelegationRecord& self) {
  if (!self.record.dimension_scope) return std::nullopt;
  std::vector<std::string> out;
  for (DimensionName dimension : *self.record.dimension_scope) out.emplace_back(::verided::vrix::json_name(dimension));
  return out;
}
bool revoked(const PyDelegationRecord& self) { return self.record.revoked; }
// Worked out against the clock on each read, not stored, so two reads of one record are two
// separate checks.
bool is_active(const PyDelegationRecord& self) { return self.record.is_active_at(utc_now()); }
// A name that is no dimension gives false even when the record has no scope. `known` has to be
// tested first, since it guards the dereference.
bool allows_dimension(const PyDelegationRecord& self, std::string_view dimension) {
  auto known = scope_dimension(dimension);
  return known && self.record.covers(*known);
}
std::string record_repr(const PyDelegationRecord& self) {
  return fmt::format("ZarnDelegationRecord(id='{}', {} -> {}, active={})", self.record.delegation_id,
                     self.record.delegator.text(), self.record.delegate.text(), zarn::bool_word(is_active(self)));
}

}  // namespace zarn_delegation_ops

ClassDef<zarn::PyDelegationRecord> PyClass<zarn::PyDelegationRecord>::define() {
  using namespace zarn_delegation_ops;
  return ClassDef<zarn::PyDelegationRecord>("ZarnDelegationRecord", kDelegationDoc)
      .constructor<&make_record>({"delegation_id", "delegator", "delegate", arg("dimension_scope", none)})
      .getter<&delegation_id>("delegation_id", "The delegation's id.")
      .getter<&delegator>("delegator", "The address of the role granting authority.")
      .getter<&delegate>("delegate", "The address of the role receiving authority.")
      .getter<&dimension_scope>("dimension_scope", "The scoped dimensions in canonical order, or None for all.")
      .getter<&revoked>("revoked", "Whether the delegation has been revoked.")
      .getter<&is_active>("is_active", "Whether the delegation is in force now.")
      .method<&allows_dimension>("allows_dimension", "Check if a given dimension is within this delegation's scope.",
                                 {"dimension"})
      .str<&record_repr>()
      .repr<&record_repr>();
}

}  // namespace verided::py
