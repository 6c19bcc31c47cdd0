/*
 * Defines the database exception family as constant descriptors, each with a qualified Python
 * name, its help text and one base. The base is either a built-in exception, given by the address
 * of the C API variable, or another descriptor, in which case the built-in slot is null.
 * `typed_vantor_error` and `vantor_error_to_pyerr_with_op` choose a descriptor and attach its
 * attributes, so the help text here and the attribute lists there must change together. Because
 * `constinit` demands constant initialisation, a descriptor is ready before any dynamic
 * initialiser runs.
 */
#include "bindings/python/vantor/vantor_exceptions.hpp"

namespace verided::py::vantor {

// The address of PyExc_RuntimeError is stored, not its value, since that variable cannot be read
// in a constant expression. An `except RuntimeError` catches this family as well as the untyped
// fallback.
constinit const ExceptionType kVantorDatabaseError{"_verided.VantorDatabaseError",
    "Base class for Vantor errors that reached a database driver.\n"
    "\n"
    "Attributes:\n"
    "    sqlstate: the SQLSTATE code as text, or None.\n"
    "    sqlstate_status: \"reported\", \"not_reported\" or \"undetermined\"; tells a\n"
    "        driver that reported no code apart from a case where no driver was asked.\n"
    "    constraint: the constraint's name, or None.\n"
    "    table: the table's name, or None.",
    &PyExc_RuntimeError};

// An `except VantorDatabaseError` also catches constraint violations, and `with_sqlstate_details`
// gives both types the same four attributes.
constinit const ExceptionType kConstraintViolationError{"_verided.ConstraintViolationError",
    "Raised when a database integrity constraint was violated (SQLSTATE class 23).\n"
    "\n"
    "Adds the attribute `constraint_kind`: \"unique\", \"foreign_key\", \"not_null\",\n"
    "\"check\", \"exclusion\", \"restrict\" or \"other\".\n"
    "\n"
    "MySQL reports the blanket SQLSTATE 23000 for every integrity violation, so there\n"
    "`constraint_kind` is \"other\" and this type is raised; PostgreSQL reports a\n"
    "specific code and the matching subclass is raised. A kind without a subclass of\n"
    "its own is raised as this type.",
    nullptr, &kVantorDatabaseError};

// The chain runs UniqueViolationError, ConstraintViolationError, VantorDatabaseError,
// RuntimeError, so Python code must put the narrower `except` clause first.
constinit const ExceptionType kUniqueViolationError{"_verided.UniqueViolationError",
    "Raised when a UNIQUE constraint or unique index was violated (SQLSTATE 23505).\n"
    "\n"
    "Tells a duplicate apart without parsing a message, under any server locale.",
    nullptr, &kConstraintViolationError};

constinit const ExceptionType kForeignKeyViolationError{"_verided.ForeignKeyViolationError",
    "Raised when a FOREIGN KEY constraint was violated (SQLSTATE 23503).\n"
    "\n"
    "Its `constraint_kind` is \"foreign_key\".",
    nullptr, &kConstraintViolationError};

constinit const ExceptionType kNotNullViolationError{"_verided.NotNullViolationError",
    "Raised when a NOT NULL constraint was violated (SQLSTATE 23502).\n"
    "\n"
    "Its `constraint_kind` is \"not_null\".",
    nullptr, &kConstraintViolationError};

constinit const ExceptionType kCheckViolationError{"_verided.CheckViolationError",
    "Raised when a CHECK constraint was violated (SQLSTATE 23514).\n"
    "\n"
    "Its `constraint_kind` is \"check\".",
    nullptr, &kConstraintViolationError};

// Derives from Exception, so an `except RuntimeError` does not catch it. The same error kind
// mapped by `vantor_error_to_pyerr` does become a RuntimeError, so the mapping function used
// decides what a handler sees.
constinit const ExceptionType kTenantRequiredError{"_verided.TenantRequiredError",
    "Raised when a multi-tenant Vantor model is accessed without a tenant_id.\n"
    "\n"
    "Attribute `model`: the model that required a tenant.",
    &PyExc_Exception};

constinit const ExceptionType kTenantMismatchError{"_verided.TenantMismatchError",
    "Raised when an operation on a tenant-bound Vantor transaction names a DIFFERENT tenant.\n"
    "\n"
    "The operation is refused before any SQL runs.\n"
    "\n"
    "Attributes: `model`, `transaction_tenant`, `requested_tenant`.",
    &PyExc_RuntimeError};

// Based on Exception like TenantRequiredError, and chosen only by `vantor_error_to_pyerr_with_op`,
// not by the general mapping.
constinit const ExceptionType kRowClassificationRequiredError{"_verided.RowClassificationRequiredError",
    "Raised when a row-classified Vantor model is written without a declared classification.\n"
    "\n"
    "Attribute `model`: the model that was written.",
    &PyExc_Exception};

constinit const ExceptionType kRowLockUnsupportedError{"_verided.RowLockUnsupportedError",
    "Raised when a transactional read asks for a row lock the connected engine cannot take (e.g. `FOR UPDATE` on SQLite).\n"
    "\n"
    "The read is refused, never run without the lock.\n"
    "\n"
    "Attributes: `model`, `lock`, `dialect`.",
    &PyExc_RuntimeError};

constinit const ExceptionType kRowClassifiedAggregateRefusedError{"_verided.RowClassifiedAggregateRefusedError",
    "Raised when a grouped aggregate (`count_by`, `sum_by`, `aggregate`) is requested over a row-classified model.\n"
    "\n"
    "A plain `count()` is filtered, not refused.\n"
    "\n"
    "Attributes: `model`, `operation`.",
    &PyExc_RuntimeError};

// The field is identified by its index and fingerprint, not by a value from the row;
// `typed_vantor_error` attaches `model` too and marks all four attributes as required.
constinit const ExceptionType kRequiredFieldUnavailableError{"_verided.RequiredFieldUnavailableError",
    "An explicitly required read field is unknown, absent, null or not disclosable. Read required_index, field_fingerprint and typed reason; no row value is included.",
    &PyExc_RuntimeError};

}  // namespace verided::py::vantor
