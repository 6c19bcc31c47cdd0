// The engine object's vacancies: the organisation's vacancy summary, acting designations
// (set through the engine's checks, read and removed by exact address text), and the
// vacancy and suspension of one role.
#include <utility>

#include "bindings/python/zarn/zarn_args.hpp"
#include "bindings/python/zarn/zarn_engine_methods.hpp"

namespace verided::py::zarn {

// Connects Python to the engine's vacancy records. Setting a designation first builds it from the
// arguments and then submits it, so there are two points of failure. The two yes-or-no queries
// check the shape of the address, while reading and removing a designation pass the text on as
// given.
PyVacancyStatus get_vacancy_status(const PyGovernanceEngine& self) { return {self.engine->get_vacancy_status()}; }

Result<void, ErrorValue> set_vacancy_designation(const PyGovernanceEngine& self, std::string_view role_address,
                                                 std::string acting_occupant, std::string designated_by,
                                                 std::int64_t expiry_hours) {
  // The engine's clock supplies the time, so the designation is dated by the same clock the engine
  // itself uses.
  auto designation = designation_from_args(role_address, std::move(acting_occupant), std::move(designated_by),
                                           expiry_hours, self.engine->now());
  // This error is already a Python one and passes through as it is; the engine's refusal below
  // still needs wrapping.
  if (!designation) return unexpected(std::move(designation.error()));
  auto stored = self.engine->set_vacancy_designation(std::move(*designation));
  if (!stored) return unexpected(engine_error(stored.error()));
  return {};
}

Result<std::optional<PyVacancyDesignation>, ErrorValue> get_vacancy_designation(const PyGovernanceEngine& self,
                                                                                std::string_view role_address) {
  auto found = self.engine->get_vacancy_designation(role_address);
  if (!found) return unexpected(engine_error(found.error()));
  // `found` holds an optional inside a `Result`: one star reaches the optional, two reach the
  // designation. Testing `found` alone would take "no designation" for a hit and lead to reading
  // an empty optional.
  if (!*found) return std::optional<PyVacancyDesignation>();
  return std::optional<PyVacancyDesignation>(PyVacancyDesignation{std::move(**found)});
}

Result<void, ErrorValue> remove_vacancy_designation(const PyGovernanceEngine& self, std::string_view role_address) {
  auto removed = self.engine->remove_vacancy_designation(role_address);
  if (!removed) return unexpected(engine_error(removed.error()));
  return {};
}

Result<std::optional<bool>, ErrorValue> is_role_vacant(const PyGovernanceEngine& self, std::string_view role_address) {
  // Without this check malformed text would go to the engine as if it were an address; here it
  // becomes an argument error.
  if (auto checked = parse_address_arg("role_address", role_address); !checked) {
    return unexpected(std::move(checked.error()));
  }
  // The optional is passed on untouched, so Python can tell "no answer" from false.
  return self.engine->is_role_vacant(role_address);
}

// Checks and answers like `is_role_vacant`, but asks about suspension; the binding does not derive
// one from the other.
Result<std::optional<bool>, ErrorValue> is_role_suspended(const PyGovernanceEngine& self,
                                                          std::string_view role_address) {
  if (auto checked = parse_address_arg("role_address", role_address); !checked) {
    return unexpected(std::move(checked.error()));
  }
  return self.engine->is_role_suspended(role_address);
}

}  // namespace verided::py::zarn
