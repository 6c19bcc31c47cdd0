// What this topic provides to the module: the database framework, so far its tenancy
// classes, the caller clearance, its exception family and its shared value classes. The
// module's registration list gives the order.
#include "bindings/python/topics.hpp"

#include "bindings/python/vantor/classification_functions.hpp"
#include "bindings/python/vantor/classification_policy.hpp"
#include "bindings/python/vantor/clearance_guard.hpp"
#include "bindings/python/vantor/data_classification.hpp"
#include "bindings/python/vantor/data_fabric_engine.hpp"
#include "bindings/python/vantor/debug_agent.hpp"
#include "bindings/python/vantor/descriptors.hpp"
#include "bindings/python/vantor/engines.hpp"
#include "bindings/python/vantor/field_rules.hpp"
#include "bindings/python/vantor/field_type.hpp"
#include "bindings/python/vantor/governed_distiller.hpp"
#include "bindings/python/vantor/ranking_eval.hpp"
#include "bindings/python/vantor/filter_condition.hpp"
#include "bindings/python/vantor/logging_config.hpp"
#include "bindings/python/vantor/masking_retention.hpp"
#include "bindings/python/vantor/model_definition.hpp"
#include "bindings/python/vantor/monitors.hpp"
#include "bindings/python/vantor/pool_monitor_handle.hpp"
#include "bindings/python/vantor/required_field_reason.hpp"
#include "bindings/python/vantor/retention_enforcer.hpp"
#include "bindings/python/vantor/row_stream.hpp"
#include "bindings/python/vantor/schema_cache.hpp"
#include "bindings/python/vantor/tenancy.hpp"
#include "bindings/python/vantor/validators.hpp"
#include "bindings/python/vantor/vantor.hpp"
#include "bindings/python/vantor/vantor_config.hpp"
#include "bindings/python/vantor/vantor_exceptions.hpp"
#include "bindings/python/vantor/vantor_express.hpp"
#include "bindings/python/vantor/vantor_express_sync.hpp"
#include "bindings/python/vantor/vantor_transaction.hpp"
#include "bindings/python/vantor/vantor_transaction_sync.hpp"
#include "bindings/python/vantor/vantor_inspector.hpp"
#include "bindings/python/vantor/migration_manager.hpp"
#include "bindings/python/vantor/write_scope.hpp"

namespace verided::py::vantor {

namespace {

// The table is a compile-time constant, so no Python object is created and no interpreter lock is
// needed to have it ready. Each entry must therefore be a constant expression, which is why the
// types, definition functions and exception descriptions are passed as template arguments. The
// array bound is deduced from the list: an added entry needs no count changed elsewhere.
constexpr Provided kEntries[]{
    // Three kinds of entry share the list: `cls` names a value type that has a `PyClass`
    // definition, `fn` takes the address of a function definition, and `exc` names an exception
    // description. The order is neither alphabetical nor grouped by kind, so functions stand
    // between classes. A new class needs its header included above and one line here; defining it
    // in its own source file does not put it in this table. Types that appear in another class's
    // signatures need entries of their own: `PyDataRetentionEnforcer` takes a `PyRetentionPolicy`
    // and returns `PyRetentionAction`, and both are listed.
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
    cls<PyGovernedDistiller>(),
    cls<PyRankingEval>(),
};

}  // namespace

// Hands out a view of the table and registers nothing by itself. The array has static storage, so
// the span stays valid for as long as the module is loaded, and its elements are const, so a
// caller cannot alter the list. The table itself is private to this source file, which leaves this
// function as the way to reach it. The span carries the length, so callers can iterate without a
// terminating entry.
std::span<const Provided> entries() { return kEntries; }

}  // namespace verided::py::vantor
