// ModelRetentionPolicy and DataRetentionEnforcer: construction, readers, the two retention
// questions and the representations.
#include "bindings/python/vantor/retention_enforcer.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "bindings/python/frame/count_arg.hpp"
#include "bindings/python/vantor/masking_retention.hpp"
#include "core/text_forms.hpp"

namespace verided::py::vantor {

namespace {

namespace text_forms = core::text_forms;

// The class only records these limits. Building one neither purges rows nor looks up the archive
// table.
constexpr const char kModelRetentionDoc[] =
    "Retention policy for a Vantor model.\n"
    "\n"
    "Defines how long data is kept and where it goes when expired.\n"
    "\n"
    "Args:\n"
    "    max_age_days: Maximum age in days before data is purged.\n"
    "    max_rows: Maximum number of rows to retain.\n"
    "    archive_to: Table name to archive expired rows to.";

constexpr const char kEnforcerDoc[] =
    "Evaluates field data age against configured retention policies.\n"
    "\n"
    "Example:\n"
    "\n"
    "```python\n"
    "from verided import DataRetentionEnforcer, RetentionPolicy\n"
    "\n"
    "enforcer = DataRetentionEnforcer()\n"
    "enforcer.add_policy(\"email\", RetentionPolicy.days(365))\n"
    "enforcer.add_policy(\"ssn\", RetentionPolicy.years(7))\n"
    "enforcer.check_retention(\"email\", 100)  # RetentionAction.Retain\n"
    "enforcer.check_retention(\"email\", 400)  # RetentionAction.Delete\n"
    "```";

// First match wins means that a second policy added for the same name does not replace the first:
// after 365 days and then 30 days for `email`, the 365-day policy still decides.
constexpr const char kAddPolicyDoc[] =
    "Add a retention policy for a field pattern.\n"
    "\n"
    "Patterns are matched exactly against field names. First match wins.\n"
    "\n"
    "Args:\n"
    "    field_pattern: Exact field name to match.\n"
    "    policy: The retention policy to apply.";

constexpr const char kCheckRetentionDoc[] =
    "Check the retention action for a field at the given data age.\n"
    "\n"
    "Args:\n"
    "    field_name: The field name.\n"
    "    age_days: The age of the data in days.\n"
    "\n"
    "Returns:\n"
    "    RetentionAction: What should be done with the data.";

constexpr const char kFieldsRequiringActionDoc[] =
    "Returns all fields requiring action at the given data age.\n"
    "\n"
    "Only fields whose action is not Retain are returned.\n"
    "\n"
    "Returns:\n"
    "    list[tuple[str, RetentionAction]]";

// ---- ModelRetentionPolicy

PyModelRetentionPolicy make_model_retention(std::optional<CountArg<std::uint32_t>> max_age_days,
                                            std::optional<CountArg<std::uint64_t>> max_rows,
                                            std::optional<std::string> archive_to) {
  // The inner braces fill the core record by position, so the order has to follow its fields. Each
  // `CountArg` turns into its plain number and None stays an empty optional. The three values are
  // independent, and no combination is rejected here.
  return PyModelRetentionPolicy{{max_age_days, max_rows, std::move(archive_to)}};
}

// Like the two readers below, returns None for a limit that was not given, which differs from a
// limit of zero.
std::optional<std::uint32_t> retention_max_age(const PyModelRetentionPolicy& self) { return self.policy.max_age_days; }
std::optional<std::uint64_t> retention_max_rows(const PyModelRetentionPolicy& self) { return self.policy.max_rows; }
std::optional<std::string> retention_archive_to(const PyModelRetentionPolicy& self) { return self.policy.archive_to; }

template <class N>
std::string optional_number_debug(const std::optional<N>& n) {
  // Tests for presence, not for a nonzero number, so a limit of 0 is printed as a number and only
  // a missing one as `None`.
  return n ? text_forms::some_debug(std::to_string(*n)) : "None";
}

std::string model_retention_repr(const PyModelRetentionPolicy& self) {
  const auto& p = self.policy;
  // The name is quoted first and wrapped second, so a table that is really called `None` cannot be
  // mistaken for a missing one.
  const std::string archive = p.archive_to ? text_forms::some_debug(text_forms::string_debug(*p.archive_to)) : "None";
  return "ModelRetentionPolicy(max_age_days=" + optional_number_debug(p.max_age_days) +
         ", max_rows=" + optional_number_debug(p.max_rows) + ", archive_to=" + archive + ")";
}

// ---- DataRetentionEnforcer

PyDataRetentionEnforcer make_enforcer() { return {}; }

// The one function here that takes the enforcer as non-const, because it changes the policy list;
// the readers take it const and can share it. The Python wrapper is opened and only the core
// policy inside it is passed on.
void enforcer_add_policy(PyDataRetentionEnforcer& self, std::string field_pattern, const PyRetentionPolicy& policy) {
  self.enforcer.add_policy(std::move(field_pattern), policy.policy);
}

// The decision is made by the core enforcer; this only wraps its answer, so that Python receives a
// `RetentionAction` object and not a bare enum value.
PyRetentionAction enforcer_check(const PyDataRetentionEnforcer& self, std::string field_name, std::uint32_t age_days) {
  return PyRetentionAction{self.enforcer.check_retention(field_name, age_days)};
}

// Keeps the order in which the core reports the fields. Leaving out fields to be retained is also
// the core's work, as nothing is filtered here.
std::vector<std::pair<std::string, PyRetentionAction>> enforcer_fields_requiring_action(
    const PyDataRetentionEnforcer& self, std::uint32_t age_days) {
  std::vector<std::pair<std::string, PyRetentionAction>> out;
  // The range-based loop keeps the core's result alive until it ends, so the names can be moved
  // out of it one by one.
  for (auto& [pattern, action] : self.enforcer.fields_requiring_action(age_days))
    out.emplace_back(std::move(pattern), PyRetentionAction{action});
  return out;
}

// Policies are not shown, so enforcers with different policies print alike.
std::string enforcer_repr(const PyDataRetentionEnforcer&) { return "DataRetentionEnforcer()"; }

}  // namespace

}  // namespace verided::py::vantor

namespace verided::py {

using namespace vantor;

// All three arguments default to None, so `ModelRetentionPolicy()` is valid and sets no limit.
// There are getters but no setters, which makes the record immutable from Python.
ClassDef<PyModelRetentionPolicy> PyClass<PyModelRetentionPolicy>::define() {
  return ClassDef<PyModelRetentionPolicy>("ModelRetentionPolicy", kModelRetentionDoc)
      .constructor<&make_model_retention>({arg("max_age_days", none), arg("max_rows", none), arg("archive_to", none)})
      .getter<&retention_max_age>("max_age_days")
      .getter<&retention_max_rows>("max_rows")
      .getter<&retention_archive_to>("archive_to")
      .repr<&model_retention_repr>();
}

// Policies can be added but not removed or listed through this class, so starting over means
// creating a new enforcer. The braced names are the keyword names and follow the C++ parameter
// order after `self`.
ClassDef<PyDataRetentionEnforcer> PyClass<PyDataRetentionEnforcer>::define() {
  return ClassDef<PyDataRetentionEnforcer>("DataRetentionEnforcer", kEnforcerDoc)
      .constructor<&make_enforcer>()
      .method<&enforcer_add_policy>("add_policy", kAddPolicyDoc, {"field_pattern", "policy"})
      .method<&enforcer_check>("check_retention", kCheckRetentionDoc, {"field_name", "age_days"})
      .method<&enforcer_fields_requiring_action>("fields_requiring_action", kFieldsRequiringActionDoc, {"age_days"})
      .repr<&enforcer_repr>();
}

}  // namespace verided::py
