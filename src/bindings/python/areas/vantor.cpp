// The database framework: engine, models, express API, tenancy, classification and
// validation classes, the caller-clearance functions and the framework's exception types.
#include "bindings/python/areas/area.hpp"
#include "bindings/python/areas/areas.hpp"
#include "bindings/python/classes/vantor/tenancy.hpp"

namespace verided::py::areas {

namespace {

using K = EntryKind;

constexpr AreaEntry kEntries[]{
    later(K::Class, "PoolSize"),
    later(K::Class, "PoolMetrics"),
    later(K::Class, "Vantor"),
    later(K::Class, "ClassificationMigrationWindow"),
    later(K::Class, "RequiredFieldUnavailableReason"),
    later(K::Exception, "RequiredFieldUnavailableError"),
    later(K::Class, "VantorConfig"),
    later(K::Class, "ModelDefinition"),
    later(K::Class, "FieldType"),
    later(K::Class, "FieldDef"),
    later(K::Class, "FilterCondition"),
    later(K::Class, "VantorTransaction"),
    cls<PyTenantContext>("TenantContext"),
    later(K::Class, "WriteScope"),
    cls<PyQueryInterceptor>("QueryInterceptor"),
    later(K::Class, "VantorInspector"),
    later(K::Class, "AggregateOp"),
    later(K::Class, "AggregateSpec"),
    later(K::Class, "VantorExpress"),
    later(K::Class, "VantorExpressSync"),
    later(K::Class, "VantorTransactionSync"),
    later(K::Class, "Migration"),
    later(K::Class, "MigrationManager"),
    later(K::Class, "LoggingConfig"),
    later(K::Class, "SchemaCache"),
    later(K::Class, "StrictMode"),
    later(K::Class, "ValidationLayer"),
    later(K::Class, "ErrorEnhancer"),
    later(K::Class, "DebugAgent"),
    later(K::Class, "FieldValidationError"),
    later(K::Class, "EmailValidator"),
    later(K::Class, "UrlValidator"),
    later(K::Class, "UuidValidator"),
    later(K::Class, "PhoneValidator"),
    later(K::Class, "LengthValidator"),
    later(K::Class, "RangeValidator"),
    later(K::Class, "PatternValidator"),
    later(K::Class, "DataClassification"),
    later(K::Class, "RetentionPolicy"),
    later(K::Class, "MaskingStrategy"),
    later(K::Class, "ComplianceTag"),
    later(K::Class, "RetentionAction"),
    later(K::Class, "DataClassificationPolicy"),
    later(K::Class, "DataRetentionEnforcer"),
    later(K::Class, "QueryStats"),
    later(K::Class, "QueryEngine"),
    later(K::Class, "LazyVantor"),
    later(K::Class, "VantorEngine"),
    later(K::Class, "VantorEngineBuilder"),
    later(K::Class, "DataFabricEngine"),
    later(K::Class, "CrossFieldRule"),
    later(K::Class, "CacheStats"),
    later(K::Class, "ModelRetentionPolicy"),
    later(K::Class, "PoolMonitorHandle"),
    later(K::Class, "LeakDetector"),
    later(K::Class, "LeakRecord"),
    later(K::Class, "CheckoutGuard"),
    later(K::Class, "_CallerClearanceGuard"),
    later(K::Function, "apply_read_classification"),
    later(K::Function, "mask_value"),
    later(K::Function, "apply_classification_to_record"),
    later(K::Function, "format_record_id_for_event"),
    later(K::Function, "current_caller_clearance"),
    later(K::Function, "current_caller_clearance_opt"),
    later(K::Class, "ClearanceVerdict"),
    later(K::Function, "current_clearance_verdict"),
    later(K::Function, "set_caller_clearance"),
    later(K::Function, "reset_caller_clearance"),
    later(K::Function, "with_caller_clearance"),
    later(K::Exception, "TenantRequiredError"),
    later(K::Exception, "RowClassificationRequiredError"),
    later(K::Exception, "TenantMismatchError"),
    later(K::Exception, "RowLockUnsupportedError"),
    later(K::Exception, "RowClassifiedAggregateRefusedError"),
    later(K::Exception, "VantorDatabaseError"),
    later(K::Exception, "ConstraintViolationError"),
    later(K::Exception, "UniqueViolationError"),
    later(K::Exception, "ForeignKeyViolationError"),
    later(K::Exception, "NotNullViolationError"),
    later(K::Exception, "CheckViolationError"),
};

}  // namespace

int register_vantor(PyObject* module) { return run_area(module, kEntries); }

}  // namespace verided::py::areas
