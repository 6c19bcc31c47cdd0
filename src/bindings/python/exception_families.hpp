// The exception families of the binding areas: scheduler, distributed lock, database
// framework, server, LLM client and budgets, governed runtime, trust protocol, delegate
// records, governance engine, enterprise security, agent-to-agent protocol and model
// context protocol. Each type is created once per process on first use (its base first)
// and is raised by its area through `custom_error`; the areas add them to the module.
//
// Thread safety: as ExceptionType; `get` needs the interpreter lock.
#pragma once

#include <span>

#include "bindings/python/frame/exception_type.hpp"

namespace verided::py {

extern const ExceptionType kSchedulerError;
extern const ExceptionType kInvalidCron;
extern const ExceptionType kScheduleNotFound;
extern const ExceptionType kDistributedLockError;
extern const ExceptionType kLockAcquireTimeout;
extern const ExceptionType kLeaseStale;
extern const ExceptionType kVantorDatabaseError;
extern const ExceptionType kConstraintViolationError;
extern const ExceptionType kUniqueViolationError;
extern const ExceptionType kForeignKeyViolationError;
extern const ExceptionType kNotNullViolationError;
extern const ExceptionType kCheckViolationError;
extern const ExceptionType kTenantRequiredError;
extern const ExceptionType kTenantMismatchError;
extern const ExceptionType kRowClassificationRequiredError;
extern const ExceptionType kRowLockUnsupportedError;
extern const ExceptionType kRowClassifiedAggregateRefusedError;
extern const ExceptionType kRequiredFieldUnavailableError;
extern const ExceptionType kVelderError;
extern const ExceptionType kNotFoundError;
extern const ExceptionType kValidationError;
extern const ExceptionType kVelderPermissionError;
extern const ExceptionType kConflictError;
extern const ExceptionType kUnauthorizedError;
extern const ExceptionType kStaleSessionError;
extern const ExceptionType kSessionCustodyHeldError;
extern const ExceptionType kForgedProjectionError;
extern const ExceptionType kProjectionNotBoundError;
extern const ExceptionType kAuthorityRecordMismatchError;
extern const ExceptionType kAuthorityCapacityError;
extern const ExceptionType kHttpClientError;
extern const ExceptionType kServiceClientError;
extern const ExceptionType kServiceClientHttpError;
extern const ExceptionType kServiceClientHttpStatusError;
extern const ExceptionType kServiceClientSerializeError;
extern const ExceptionType kServiceClientDeserializeError;
extern const ExceptionType kServiceClientInvalidPathError;
extern const ExceptionType kServiceClientInvalidHeaderError;
extern const ExceptionType kLlmError;
extern const ExceptionType kLlmApiError;
extern const ExceptionType kLlmAuthError;
extern const ExceptionType kLlmProviderError;
extern const ExceptionType kLlmTimeoutError;
extern const ExceptionType kBudgetWindowExceeded;
extern const ExceptionType kGovernedRuntimeError;
extern const ExceptionType kGovernedEgressDenied;
extern const ExceptionType kVrixError;
extern const ExceptionType kVrixValidationError;
extern const ExceptionType kVrixAuthorityError;
extern const ExceptionType kVrixEnvelopeError;
extern const ExceptionType kVrixConstraintError;
extern const ExceptionType kVrixDelegationError;
extern const ExceptionType kDelegateError;
extern const ExceptionType kDelegateGenesisError;
extern const ExceptionType kDelegateLifecycleError;
extern const ExceptionType kDelegateAccessDeniedError;
extern const ExceptionType kDelegateEnvelopeError;
extern const ExceptionType kDelegateCascadeError;
extern const ExceptionType kDelegateTenantIsolationError;
extern const ExceptionType kDelegateCascadeWideningError;
extern const ExceptionType kDelegateTighteningError;
extern const ExceptionType kDelegateConformanceError;
extern const ExceptionType kEnvelopeIntersectionError;
extern const ExceptionType kUnconstrainedPolicyWarning;
extern const ExceptionType kA2AValidationError;
extern const ExceptionType kA2ATransportError;
extern const ExceptionType kRequiredFieldDisclosureError;
extern const ExceptionType kA2ADisclosureMetadataError;
extern const ExceptionType kA2AConformanceError;
extern const ExceptionType kElicitationCancelledError;
extern const ExceptionType kElicitationSchemaValidationError;
extern const ExceptionType kElicitationTimeoutError;
extern const ExceptionType kElicitationTransportReboundError;
extern const ExceptionType kMcpHttpError;

struct NamedExceptionType {
  const char* name;  // the short name the module lists it under
  const ExceptionType* type;
};

// Every exception type of the module, the three of a workflow run first, then the
// families in the order above.
std::span<const NamedExceptionType> all_exception_types();

}  // namespace verided::py
