"""The final registration order of `_verided.__all__`, area by area, as far as the areas
are known to the tests. `__all__` must be an ordered subsequence of it: an area that is
not built yet adds nothing, and a built one adds its names in this order. An area that
lands adds its whole list here, at its place in the module's order."""

CORE_CLASSES = ["NodeRegistry", "WorkflowBuilder", "Workflow", "Runtime", "RuntimeConfig", "ExecuteOpts",
                "ExecutionContext"]
WORKFLOW_EXCEPTIONS = ["SoftTimeLimitExceeded", "GateUndetermined", "TerminalRecordNotWritten"]
AUDIT_LOG = ["AuditEventType", "AuditEntry", "AuditLog", "ChainVerificationResult", "AuditRetentionAction",
             "AuditRetentionPolicy", "LegalHold", "AuditComplianceReport"]
CORE_TYPES = ["WorkflowSchedule", "CronExpression", "Scheduler", "WorkflowTemplate", "CheckpointPolicy",
              "WorkflowCheckpoint", "InMemoryCheckpointStore", "ExecutionStatus", "ExecutionRecord",
              "ExecutionQuery", "InMemoryExecutionStore", "DeadLetterEntry", "InMemoryDlq", "VersionKey",
              "VersionInfo", "VersionedWorkflowRegistry", "RuntimeMetrics", "ResourceRegistry"]
EVENT_BUS = ["DomainEvent", "InMemoryEventBus", "EventBridge"]
METERING = ["MeteringEngine", "AttestedRollup", "DurableMeteringEngine"]
NATS_EVENT_BUS = ["NatsEventBus"]
OBSERVABILITY = ["observability_init_global", "observability_render_prometheus"]
TELEMETRY = ["ExporterType", "TracingConfig", "TelemetryMetrics"]
VANTOR = ["PoolSize", "PoolMetrics", "Vantor", "ClassificationMigrationWindow",
          "RequiredFieldUnavailableReason", "RequiredFieldUnavailableError", "VantorConfig",
          "ModelDefinition", "FieldType", "FieldDef", "FilterCondition", "VantorTransaction",
          "TenantContext", "WriteScope", "QueryInterceptor", "VantorInspector", "AggregateOp",
          "AggregateSpec", "VantorExpress", "VantorExpressSync", "VantorTransactionSync", "Migration",
          "MigrationManager", "LoggingConfig", "SchemaCache", "StrictMode", "ValidationLayer",
          "ErrorEnhancer", "DebugAgent", "FieldValidationError", "EmailValidator", "UrlValidator",
          "UuidValidator", "PhoneValidator", "LengthValidator", "RangeValidator", "PatternValidator",
          "DataClassification", "RetentionPolicy", "MaskingStrategy", "ComplianceTag", "RetentionAction",
          "DataClassificationPolicy", "DataRetentionEnforcer", "QueryStats", "QueryEngine", "LazyVantor",
          "VantorEngine", "VantorEngineBuilder", "DataFabricEngine", "CrossFieldRule", "CacheStats",
          "ModelRetentionPolicy", "PoolMonitorHandle", "LeakDetector", "LeakRecord", "CheckoutGuard",
          "_CallerClearanceGuard", "apply_read_classification", "mask_value",
          "apply_classification_to_record", "format_record_id_for_event", "current_caller_clearance",
          "current_caller_clearance_opt", "ClearanceVerdict", "current_clearance_verdict",
          "set_caller_clearance", "reset_caller_clearance", "with_caller_clearance", "TenantRequiredError",
          "RowClassificationRequiredError", "TenantMismatchError", "RowLockUnsupportedError",
          "RowClassifiedAggregateRefusedError", "VantorDatabaseError", "ConstraintViolationError",
          "UniqueViolationError", "ForeignKeyViolationError", "NotNullViolationError", "CheckViolationError"]
VANTOR_FUNCTIONS = ["apply_read_classification", "mask_value", "apply_classification_to_record",
                    "format_record_id_for_event", "current_caller_clearance", "current_caller_clearance_opt",
                    "current_clearance_verdict", "set_caller_clearance", "reset_caller_clearance",
                    "with_caller_clearance"]
ROW_STREAM = ["RowStream"]
DURABILITY = ["SqliteCheckpointStore", "PostgresCheckpointStore", "PostgresExecutionStore", "PostgresDlq"]
ENTERPRISE = ["Permission", "Role", "User", "RbacEvaluator", "AbacPolicy", "AbacEvaluator",
              "UnconstrainedPolicyWarning", "AuditLogger", "AuditFilter", "AccessDecision", "TenantStatus",
              "TenantInfo", "EnterpriseTenantContext", "TenantRegistry", "RbacPolicy", "RbacPolicyBuilder",
              "RoleBuilder", "SecurityClassification", "EnterpriseContext", "PolicyEngine", "ComplianceManager",
              "TokenManager", "SSOProvider", "AuditEvent", "AuditOutcome", "AuditActor", "AuditResource",
              "app_admin_role", "app_operator_role"]
SAGA = ["SagaStepDef", "SagaDefinition", "SagaStepStatus", "SagaStepState", "SagaStatus", "SagaState",
        "InMemorySagaStore", "IdempotencyKeyStrategy", "WorkflowTask", "TaskStatus", "TaskInfo",
        "InProcessTaskQueue", "InfraLevel", "ShutdownToken", "EventLoopWatchdog", "ConfiguredInfra",
        "configure_from_env", "configure_from_env_full"]
DISTRIBUTED_LOCK = ["Lease", "InMemoryDistributedLock", "SqlxDistributedLock", "DistributedLockError",
                    "LockAcquireTimeout", "LeaseStale"]
TASK_QUEUE = ["SqlxTaskQueue"]
GOVERNANCE_FUNCTIONS = ["is_governance_required", "set_governance_required", "clear_governance_required_override"]
SCHEDULER = ["WorkflowScheduler", "WorkflowSchedulerBuilder", "SchedulerError", "InvalidCron", "ScheduleNotFound"]

FINAL = (CORE_CLASSES + WORKFLOW_EXCEPTIONS + AUDIT_LOG + CORE_TYPES + EVENT_BUS + METERING + NATS_EVENT_BUS
         + OBSERVABILITY + TELEMETRY + VANTOR + ROW_STREAM + DURABILITY + ENTERPRISE + SAGA + DISTRIBUTED_LOCK + TASK_QUEUE
         + GOVERNANCE_FUNCTIONS + SCHEDULER)

FUNCTIONS = OBSERVABILITY + VANTOR_FUNCTIONS + GOVERNANCE_FUNCTIONS + ["configure_from_env", "configure_from_env_full"]
