// What this topic provides to the module: the database framework, so far its tenancy
// classes, the caller clearance, its exception family and its shared value classes. The
// module's registration list gives the order.
#include "bindings/python/topics.hpp"

#include "bindings/python/vantor_db/classification_functions.hpp"
#include "bindings/python/vantor_db/classification_policy.hpp"
#include "bindings/python/vantor_db/clearance_guard.hpp"
#include "bindings/python/vantor_db/data_classification.hpp"
#include "bindings/python/vantor_db/data_fabric_engine.hpp"
#include "bindings/python/vantor_db/debug_agent.hpp"
#include "bindings/python/vantor_db/descriptors.hpp"
#include "bindings/python/vantor_db/engines.hpp"
#include "bindings/python/vantor_db/field_rules.hpp"
#include "bindings/python/vantor_db/field_type.hpp"
#include "bindings/python/vantor_db/filter_condition.hpp"
#include "bindings/python/vantor_db/logging_config.hpp"
#include "bindings/python/vantor_db/masking_retention.hpp"
#include "bindings/python/vantor_db/model_definition.hpp"
#include "bindings/python/vantor_db/monitors.hpp"
#include "bindings/python/vantor_db/pool_monitor_handle.hpp"
#include "bindings/python/vantor_db/required_field_reason.hpp"
#include "bindings/python/vantor_db/retention_enforcer.hpp"
#include "bindings/python/vantor_db/row_stream.hpp"
#include "bindings/python/vantor_db/schema_cache.hpp"
#include "bindings/python/vantor_db/tenancy.hpp"
#include "bindings/python/vantor_db/validators.hpp"
#include "bindings/python/vantor_db/vantor.hpp"
#include "bindings/python/vantor_db/vantor_config.hpp"
#include "bindings/python/vantor_db/vantor_exceptions.hpp"
#include "bindings/python/vantor_db/vantor_express.hpp"
#include "bindings/python/vantor_db/vantor_express_sync.hpp"
#include "bindings/python/vantor_db/vantor_transaction.hpp"
#include "bindings/python/vantor_db/vantor_transaction_sync.hpp"
#include "bindings/python/vantor_db/vantor_inspector.hpp"
#include "bindings/python/vantor_db/migration_manager.hpp"
#include "bindings/python/vantor_db/write_scope.hpp"

namespace verided::py::vantor_db {

namespace {

// Lists what the database topic contributes to the Python module, as one constant table that
// `entries()` hands out as a span. Each row names its item through a template argument: `cls`
// takes a bound class type, `fn` the address of a function that returns a method definition, and
// `exc` an exception constant. The table is built at compile time and holds no mutable state. A
// misspelt name therefore stops the build, while a row that was forgotten does not: the table is
// simply one item shorter, and nothing here reports it.
constexpr Provided kEntries[]{
    // A new item needs its header included above and one row here; the array's length is deduced,
    // so no count has to be updated. The `fn` rows take the `_def` functions, such as
    // `mask_value_def`, and not the implementations, which stay private to their own source file.
    // Classes that are only ever returned to Python, such as the row stream made by
    // `Vantor.stream`, are listed in the same way as those the user constructs.
    cls<PyModelDefinition>(),
    cls<PyFieldType>(),
    cls<PyFieldDef>(),
    cls<PyFilterCondition>(),
    cls<PyMaskingStrategy>(),
    cls<PyRetentionPolicy>(),
    cls<PyRetentionAction>(),
    cls<PyDataRetentionEnforcer>(),
    cls<PyModelRetentionPolicy>(),
    fn<&apply_read_classification_def>(),
    fn<&mask_value_def>(),
    fn<&apply_classification_to_record_def>(),
    fn<&format_record_id_for_event_def>(),
    cls<PyClassificationMigrationWindow>(),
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
    cls<PyPoolSize>(),
    cls<PyVantor>(),
    cls<PyVantorConfig>(),
    cls<PyVantorExpress>(),
    cls<PyVantorTransaction>(),
    cls<PyVantorExpressSync>(),
    cls<PyVantorTransactionSync>(),
    cls<PyRowStream>(),
    cls<PyTenantContext>(),
    cls<PyQueryInterceptor>(),
    cls<PyVantorInspector>(),
    cls<PyMigrationManager>(),
    cls<PyDataClassification>(),
    cls<PyDataClassificationPolicy>(),
    cls<PyDataFabricEngine>(),
    cls<PyCallerClearanceGuard>(),
    fn<&current_caller_clearance_def>(),
    fn<&current_caller_clearance_opt_def>(),
    cls<PyClearanceVerdict>(),
    fn<&current_clearance_verdict_def>(),
    fn<&set_caller_clearance_def>(),
    fn<&reset_caller_clearance_def>(),
    fn<&with_caller_clearance_def>(),
    cls<PyPoolMetrics>(),
    cls<PyLazyVantor>(),
    cls<PyVantorEngine>(),
    cls<PyVantorEngineBuilder>(),
    cls<PyWriteScope>(),
    cls<PyLoggingConfig>(),
    cls<PySchemaCache>(),
    cls<PyStrictMode>(),
    cls<PyErrorEnhancer>(),
    cls<PyDebugAgent>(),
    cls<PyFieldValidationError>(),
    cls<PyEmailValidator>(),
    cls<PyUrlValidator>(),
    cls<PyUuidValidator>(),
    cls<PyPhoneValidator>(),
    cls<PyRangeValidator>(),
    cls<PyValidationLayer>(),
    cls<PyLengthValidator>(),
    cls<PyPatternValidator>(),
    cls<PyCrossFieldRule>(),
    cls<PyAggregateOp>(),
    cls<PyAggregateSpec>(),
    cls<PyMigration>(),
    cls<PyComplianceTag>(),
    cls<PyQueryStats>(),
    cls<PyQueryEngine>(),
    cls<PyCacheStats>(),
    cls<PyLeakDetector>(),
    cls<PyLeakRecord>(),
    cls<PyCheckoutGuard>(),
    cls<PyPoolMonitorHandle>(),
};

}  // namespace

// The span refers to `kEntries` and copies nothing. That is sound for the whole run of the program
// because a constexpr array at namespace scope has static storage; a table local to this function
// and not static would leave the caller with a dangling span. The length comes from the array's
// type, so it follows the table when rows are added or removed.
std::span<const Provided> entries() { return kEntries; }

}  // namespace verided::py::vantor_db
