// What this topic provides to the module: the database framework, so far its tenancy
// classes, its exception family and its shared value classes. The module's registration
// list gives the order.
#include "bindings/python/topics.hpp"

#include "bindings/python/vantor_db/field_type.hpp"
#include "bindings/python/vantor_db/filter_condition.hpp"
#include "bindings/python/vantor_db/masking_retention.hpp"
#include "bindings/python/vantor_db/required_field_reason.hpp"
#include "bindings/python/vantor_db/tenancy.hpp"
#include "bindings/python/vantor_db/vantor_exceptions.hpp"

namespace verided::py::vantor_db {

namespace {

constexpr Provided kEntries[]{
    cls<PyFieldType>(),
    cls<PyFieldDef>(),
    cls<PyFilterCondition>(),
    cls<PyMaskingStrategy>(),
    cls<PyRetentionPolicy>(),
    cls<PyRetentionAction>(),
    cls<PyRequiredFieldReason>(),
    exc<kRequiredFieldUnavailableError>(),
    exc<kTenantRequiredError>(),
    exc<kRowClassificationRequiredError>(),
    exc<kTenantMismatchError>(),
    exc<kRowLockUnsupportedError>(),
    exc<kRowClassifiedAggregateRefusedError>(),
    exc<kVantorDatabaseError>(),
    exc<kConstraintViolationError>(),
    exc<kUniqueViolationError>(),
    exc<kForeignKeyViolationError>(),
    exc<kNotNullViolationError>(),
    exc<kCheckViolationError>(),
    cls<PyTenantContext>(),
    cls<PyQueryInterceptor>(),
};

}  // namespace

std::span<const Provided> entries() { return kEntries; }

}  // namespace verided::py::vantor_db
