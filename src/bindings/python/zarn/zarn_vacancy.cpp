/*
 * Exposes vacancy figures and acting-occupant designations to Python. A designation is built from
 * text and a number of hours: `make_designation` reads the clock and passes it to
 * `designation_from_args`, which parses the address and works out the expiry. Whether it is in
 * force is not stored but worked out from the clock at each question. The status class only
 * reports figures it was given.
 */
#include "bindings/python/zarn/zarn_vacancy.hpp"

#include <Python.h>

#include <chrono>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "bindings/python/zarn/zarn_args.hpp"

namespace verided::py {

namespace zarn {

// Takes the current time as a parameter instead of reading the clock, so the caller fixes the
// start of the designation. Both kinds of failure come back as an `ErrorValue` ready for Python.
Result<governance::VacancyDesignation, ErrorValue> designation_from_args(std::string_view role_address,
                                                                         std::string acting_occupant,
                                                                         std::string designated_by,
                                                                         std::int64_t expiry_hours,
                                                                         core::UtcNanos now) {
  // Checked before the hours, so a call with a bad address and bad hours reports the address.
  auto address = governance::Address::parse(role_address);
  if (!address) return unexpected(value_error(address.error().message()));
  // The expiry can fail to fit: a signed 64-bit count of nanoseconds spans about 2.56 million
  // hours, far less than `expiry_hours` can hold. The result therefore has to be tested before
  // use.
  auto designation = governance::VacancyDesignation::lasting(std::move(*address), std::move(acting_occupant),
                                                             std::move(designated_by), now, expiry_hours);
  // Python sees an OverflowError here, while a bad address goes through `value_error`, so callers
  // can tell the two apart. The expression takes the address of CPython's global pointer, not the
  // pointer itself.
  if (!designation) return unexpected(ErrorValue{ErrorType{&PyExc_OverflowError}, "expiry_hours out of range", {}, {}});
  return std::move(*designation);
}

}  // namespace zarn

namespace zarn_vacancy_ops {

using zarn::PyVacancyDesignation;
using zarn::PyVacancyStatus;

constexpr const char* kStatusDoc = "Vacancy status summary for a compiled org.";
constexpr const char* kDesignationDoc =
    "An acting occupant covering a vacant (or suspended) role until the designation expires.\n"
    "\n"
    "`designated_by` is an attribution the caller vouches for, not an authenticated identity.";

// Shared by `make_designation` and `designation_active`, so start and check use the same wall
// clock. Setting the system time forwards or back therefore moves the moment a designation appears
// to end.
core::UtcNanos vacancy_now() {
  return std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
}

// ---- ZarnVacancyStatus ----

std::uint64_t status_total(const PyVacancyStatus& self) { return self.status.total_roles; }
std::uint64_t status_vacant(const PyVacancyStatus& self) { return self.status.vacant_roles; }
// A fraction and not a percentage: 3 vacant roles out of 12 give 0.25.
double status_rate(const PyVacancyStatus& self) { return self.status.vacancy_rate; }
std::vector<std::string> status_ids(const PyVacancyStatus& self) { return self.status.vacant_role_ids; }
// Multiplies the rate by 100 and keeps one decimal, so 0.25 prints as `25.0%` and one role in
// three as `33.3%`. Use `vacancy_rate` where the exact figure matters.
std::string status_repr(const PyVacancyStatus& self) {
  return fmt::format("ZarnVacancyStatus(total={}, vacant={}, rate={:.1f}%)", self.status.total_roles,
                     self.status.vacant_roles, self.status.vacancy_rate * 100.0);
}

// ---- ZarnVacancyDesignation ----

Result<PyVacancyDesignation, ErrorValue> make_designation(std::string_view role_address, std::string acting_occupant,
                                                          std::string designated_by, std::int64_t expiry_hours) {
  // The clock is read once per designation, and that single value serves as its start.
  auto designation = zarn::designation_from_args(role_address, std::move(acting_occupant), std::move(designated_by),
                                                 expiry_hours, vacancy_now());
  if (!designation) return unexpected(std::move(designation.error()));
  return PyVacancyDesignation{std::move(*designation)};
}

// Rendered from the parsed address, so it may differ from the spelling the caller passed.
std::string designation_role(const PyVacancyDesignation& self) { return self.designation.role_address.text(); }
std::string designation_acting(const PyVacancyDesignation& self) { return self.designation.acting_occupant; }
std::string designation_by(const PyVacancyDesignation& self) { return self.designation.designated_by; }
std::string designation_at(const PyVacancyDesignation& self) { return zarn::instant_text(self.designation.designated_at); }
std::string designation_expires(const PyVacancyDesignation& self) {
  return zarn::instant_text(self.designation.expires_at);
}
// Asks the clock on each call, so the same unchanged object can answer True now and False later.
// Callers should not cache the answer.
bool designation_active(const PyVacancyDesignation& self) { return self.designation.in_force_at(vacancy_now()); }
// Calls `designation_active`, so the printed `active` value is true only for the moment of
// printing, and two reprs of one object can differ.
std::string designation_repr(const PyVacancyDesignation& self) {
  return fmt::format("ZarnVacancyDesignation(role='{}', acting='{}', active={})", self.designation.role_address.text(),
                     self.designation.acting_occupant, zarn::bool_word(designation_active(self)));
}

}  // namespace zarn_vacancy_ops

ClassDef<zarn::PyVacancyStatus> PyClass<zarn::PyVacancyStatus>::define() {
  using namespace zarn_vacancy_ops;
  // Registers getters and a repr but no constructor, so the figures cannot be set through this
  // class.
  return ClassDef<zarn::PyVacancyStatus>("ZarnVacancyStatus", kStatusDoc)
      .getter<&status_total>("total_roles", "The number of role nodes.")
      .getter<&status_vacant>("vacant_roles", "The number of role nodes marked vacant.")
      .getter<&status_rate>("vacancy_rate", "Vacant roles divided by all roles; 0.0 without roles.")
      .getter<&status_ids>("vacant_role_ids", "The config role ids of the vacant roles, as a new list.")
      .repr<&status_repr>();
}

ClassDef<zarn::PyVacancyDesignation> PyClass<zarn::PyVacancyDesignation>::define() {
  using namespace zarn_vacancy_ops;
  // Leaving out `expiry_hours` passes 24. Python supplies no start time, as `make_designation`
  // takes it from the clock. `is_active` is a method and not a getter, which suits an answer that
  // changes with time.
  return ClassDef<zarn::PyVacancyDesignation>("ZarnVacancyDesignation", kDesignationDoc)
      .constructor<&make_designation>({"role_address", "acting_occupant", "designated_by", arg("expiry_hours", 24)})
      .getter<&designation_role>("role_address", "The covered role's address, in canonical form.")
      .getter<&designation_acting>("acting_occupant", "The config role id of the acting occupant.")
      .getter<&designation_by>("designated_by", "Who made the designation, as recorded.")
      .getter<&designation_at>("designated_at", "When the designation was made (RFC 3339).")
      .getter<&designation_expires>("expires_at", "When the designation stops covering the role (RFC 3339).")
      .method<&designation_active>("is_active", "Whether the designation covers the role now.")
      .repr<&designation_repr>();
}

}  // namespace verided::py
