/*
 * Defines the Python exception and warning types of many subsystems, one family after another, and
 * lists them by name in a single table. Each definition gives a qualified name, the docstring
 * users see and one parent: either the address of a built-in exception variable, or null followed
 * by the address of another definition. The parent decides which `except` clauses catch a type, so
 * changing it changes behaviour for Python callers. The definitions are constant-initialized and
 * refer to each other only by address, so none has to be set up before another. A new type also
 * needs an entry in the table, or all_exception_types does not report it.
 */
#include "bindings/python/exception_families.hpp"

#include <array>

#include "bindings/python/workflow_exceptions.hpp"

namespace verided::py {

// The parent is the address of the interpreter's PyExc_RuntimeError variable, not the class it
// points to, because that value is not a constant and could not stand in a constinit initializer.
// With this parent, `except RuntimeError` also catches both scheduler subclasses.
constinit const ExceptionType kSchedulerError{"_verided.SchedulerError",
    "Root exception for all WorkflowScheduler admin errors.\n"
    "\n"
    "Every specific scheduler error inherits from it, so a caller can catch it\n"
    "to handle any scheduler failure uniformly.",
    &PyExc_RuntimeError};

// Null in the built-in place, followed by a definition's address, is the form for a type nested
// under another one here. The chain is InvalidCron, SchedulerError, RuntimeError, so `except
// ValueError` does not catch it although it reports bad input text.
constinit const ExceptionType kInvalidCron{"_verided.InvalidCron",
    "Raised when a cron expression cannot be parsed.\n"
    "\n"
    "`update_cron` parses the new expression before any store write or in-memory\n"
    "change, so a schedule whose update is refused keeps its previous cron.",
    nullptr, &kSchedulerError};

// Not a KeyError or LookupError, so code that guards against a missing id with those lets it
// through. It is a sibling of InvalidCron: a caller of `update_cron` can handle both with one
// SchedulerError clause.
constinit const ExceptionType kScheduleNotFound{"_verided.ScheduleNotFound",
    "Raised when an admin verb (`pause_schedule`, `resume_schedule`,\n"
    "`update_cron`, `delete_schedule`) targets a schedule id that does not\n"
    "exist in either the in-memory map or the persisted store.\n"
    "\n"
    "The plain `remove(id)` is distinct: for an absent id it returns False\n"
    "instead of raising.",
    nullptr, &kSchedulerError};

// Both a raised type and a parent. A handler that must tell a backend failure from a timeout or a
// lost lease has to test the two subclasses first, because a clause for this type catches all
// three.
constinit const ExceptionType kDistributedLockError{"_verided.DistributedLockError",
    "Root exception for all distributed-lock failures.\n"
    "\n"
    "Raised itself for a backend or database failure during acquisition. The\n"
    "lock is not held then: do not enter the critical section.",
    &PyExc_RuntimeError};

// Does not derive from the built-in TimeoutError; its chain runs through DistributedLockError to
// RuntimeError, so `except TimeoutError` misses it.
constinit const ExceptionType kLockAcquireTimeout{"_verided.LockAcquireTimeout",
    "Raised by `acquire(...)` when the `wait_secs` budget elapses before the\n"
    "lock could be acquired.\n"
    "\n"
    "`try_acquire(...)` never blocks: it returns None when the lock is held.",
    nullptr, &kDistributedLockError};

// Concerns a lease the caller once held, whereas LockAcquireTimeout concerns one it never got.
// They are siblings, so a clause for one does not catch the other.
constinit const ExceptionType kLeaseStale{"_verided.LeaseStale",
    "Raised by `extend(...)` / `release(...)` when the presented lease's fence\n"
    "no longer matches the stored record — the lease was lost (it expired and\n"
    "was re-acquired by another holder, or was already released).\n"
    "\n"
    "The operation did not succeed.",
    nullptr, &kDistributedLockError};

// Top of a three-level tree: this type, ConstraintViolationError, then one type for each of four
// violation kinds. The definition holds only text, so the code that raises any of them must set
// the four attributes on the instance to keep the docstring's promise; the subclasses' docstrings
// mention only what they add.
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

// Of the seven kinds named, four have a subclass, while exclusion, restrict and other surface as
// this type itself. A handler that names only the subclasses therefore misses MySQL violations;
// catching this type and reading `constraint_kind` covers both servers.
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

// A duplicate key is caught by a clause for this type, ConstraintViolationError,
// VantorDatabaseError or RuntimeError, whichever is written first, so the narrowest clause has to
// come first in a try statement.
constinit const ExceptionType kUniqueViolationError{"_verided.UniqueViolationError",
    "Raised when a UNIQUE constraint or unique index was violated (SQLSTATE 23505).\n"
    "\n"
    "Tells a duplicate apart without parsing a message, under any server locale.",
    nullptr, &kConstraintViolationError};

// Does not cover the separate kind "restrict", which has no subclass and is raised as
// ConstraintViolationError. Code that handles a delete blocked by referencing rows may need both.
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

// To give another kind its own type, add a definition with kConstraintViolationError as parent and
// a table entry; handlers that already catch the parent go on working.
constinit const ExceptionType kCheckViolationError{"_verided.CheckViolationError",
    "Raised when a CHECK constraint was violated (SQLSTATE 23514).\n"
    "\n"
    "Its `constraint_kind` is \"check\".",
    nullptr, &kConstraintViolationError};

// Derives straight from Exception, while TenantMismatchError is a RuntimeError: `except
// RuntimeError` catches the mismatch but lets a missing tenant through. Neither is a
// VantorDatabaseError, so handlers for database errors catch neither.
constinit const ExceptionType kTenantRequiredError{"_verided.TenantRequiredError",
    "Raised when a multi-tenant Vantor model is accessed without a tenant_id.\n"
    "\n"
    "Attribute `model`: the model that required a tenant.",
    &PyExc_Exception};

// Here two tenants are known and differ, whereas TenantRequiredError means none was given. For a
// transaction bound to "a" and an operation naming "b", `transaction_tenant` is "a" and
// `requested_tenant` is "b".
constinit const ExceptionType kTenantMismatchError{"_verided.TenantMismatchError",
    "Raised when an operation on a tenant-bound Vantor transaction names a DIFFERENT tenant.\n"
    "\n"
    "The operation is refused before any SQL runs.\n"
    "\n"
    "Attributes: `model`, `transaction_tenant`, `requested_tenant`.",
    &PyExc_RuntimeError};

// Has the same parent and the same single attribute as TenantRequiredError, but neither derives
// from the other, so code that handles any missing declaration has to name both.
constinit const ExceptionType kRowClassificationRequiredError{"_verided.RowClassificationRequiredError",
    "Raised when a row-classified Vantor model is written without a declared classification.\n"
    "\n"
    "Attribute `model`: the model that was written.",
    &PyExc_Exception};

// Outside the VantorDatabaseError tree, so it documents no `sqlstate`, and a retry loop keyed on
// database errors does not pick it up. Repeating the read on the same engine would be refused
// again.
constinit const ExceptionType kRowLockUnsupportedError{"_verided.RowLockUnsupportedError",
    "Raised when a transactional read asks for a row lock the connected engine cannot take (e.g. `FOR UPDATE` on SQLite).\n"
    "\n"
    "The read is refused, never run without the lock.\n"
    "\n"
    "Attributes: `model`, `lock`, `dialect`.",
    &PyExc_RuntimeError};

// A RuntimeError, unlike RowClassificationRequiredError on the write side. Code that handles
// refusals for row-classified models in both directions needs both names.
constinit const ExceptionType kRowClassifiedAggregateRefusedError{"_verided.RowClassifiedAggregateRefusedError",
    "Raised when a grouped aggregate (`count_by`, `sum_by`, `aggregate`) is requested over a row-classified model.\n"
    "\n"
    "A plain `count()` is filtered, not refused.\n"
    "\n"
    "Attributes: `model`, `operation`.",
    &PyExc_RuntimeError};

// Despite the similar name, unrelated to RequiredFieldDisclosureError, which belongs to the A2A
// family and is a ValueError. This one is a RuntimeError, so a clause for one does not catch the
// other.
constinit const ExceptionType kRequiredFieldUnavailableError{"_verided.RequiredFieldUnavailableError",
    "An explicitly required read field is unknown, absent, null or not disclosable. Read required_index, field_fingerprint and typed reason; no row value is included.",
    &PyExc_RuntimeError};

// Root of five types, each documented with one HTTP status: 404, 400, 403, 409 and 401. The status
// exists only in the docstrings; code that turns one of these exceptions into a response has to
// choose by type.
constinit const ExceptionType kVelderError{"_verided.VelderError",
    "Root exception for all Velder deployment platform errors.\n"
    "\n"
    "Catch it to handle every error of the Velder server with one `except` clause.",
    &PyExc_Exception};

// Not a LookupError, and no relation of ScheduleNotFound: besides its own name, only VelderError
// and the general Exception clauses catch it.
constinit const ExceptionType kNotFoundError{"_verided.NotFoundError",
    "Raised when a handler or resource is not found (HTTP 404).\n"
    "\n"
    "Stands for the server error kind `HandlerNotFound`.",
    nullptr, &kVelderError};

// Not a ValueError, unlike A2AValidationError, so `except ValueError` around a handler call does
// not catch it.
constinit const ExceptionType kValidationError{"_verided.ValidationError",
    "Raised when handler input fails validation (HTTP 400).\n"
    "\n"
    "Stands for the server error kinds `InvalidInput` and `MissingParam`.",
    nullptr, &kVelderError};

// As the parent is VelderError, a clause for the built-in PermissionError, or for OSError above
// it, does not catch this type.
constinit const ExceptionType kVelderPermissionError{"_verided.VelderPermissionError",
    "Raised when the caller lacks required permissions (HTTP 403).\n"
    "\n"
    "Named so as not to collide with the built-in `PermissionError`.",
    nullptr, &kVelderError};

// Two server error kinds share this type, so the type alone does not tell a duplicate handler name
// from a route clash.
constinit const ExceptionType kConflictError{"_verided.ConflictError",
    "Raised when a handler name or route conflicts with an existing one (HTTP 409).\n"
    "\n"
    "Stands for the server error kinds `DuplicateHandler` and `RouteConflict`.",
    nullptr, &kVelderError};

// A sibling of VelderPermissionError: this one is about who the caller is, that one about what the
// caller may do. Log-in logic keyed on this type does not run for a 403.
constinit const ExceptionType kUnauthorizedError{"_verided.UnauthorizedError",
    "Raised when authentication is required but missing or invalid (HTTP 401).",
    nullptr, &kVelderError};

// This and the next five session and authority types derive directly from Exception and share no
// root of their own. A caller that wants to handle any of these refusals has to name all six.
constinit const ExceptionType kStaleSessionError{"_verided.StaleSessionError",
    "Raised by `SessionStore.transition` when the presented `SessionLease` is stale — a successor lease has been minted (by a prior `transition` or a `steal_lease`) since this lease was issued, so it no longer holds custody. This is the fail-closed signal that another writer won the exactly-one-winner race.",
    &PyExc_Exception};

// The reverse of StaleSessionError: there the caller presents a lease that has been superseded,
// here it asks for a first lease while somebody else's is active.
constinit const ExceptionType kSessionCustodyHeldError{"_verided.SessionCustodyHeldError",
    "Raised by `SessionStore.acquire_lease` when the session already holds an active custody lease. This is the exclusion boundary: knowing a session id is NOT enough to seize custody from the current holder. Present the current lease via `transition` (the holder rotates it), or use the explicit `steal_lease` admin path, to take over.",
    &PyExc_Exception};

// Kept apart from ProjectionNotBoundError because the remedies differ: a session without a
// projection needs one bound, while a projection that does not match is refused although one is
// bound.
constinit const ExceptionType kForgedProjectionError{"_verided.ForgedProjectionError",
    "Raised by `SessionStore.read_authority_session` / `transition_authority_session` when the presented `AuthorityProjection` is not the one currently bound — a copied or reconstructed projection (rebuilt from the caller-visible `session_id` / `generation` / `payload`) carries the wrong store-minted secret and fails closed (#2068). A denial is NEVER surfaced as success.",
    &PyExc_Exception};

constinit const ExceptionType kProjectionNotBoundError{"_verided.ProjectionNotBoundError",
    "Raised by `SessionStore.read_authority_session` / `transition_authority_session` when the session exists and the lease is valid but no `AuthorityProjection` has been bound yet — call `bind_authority_projection` first (#2068).",
    &PyExc_Exception};

// Reports a lost compare-and-swap: if the live record is A and the caller expected B, the record
// stays A. As nothing was written, the caller can read the record again and decide afresh.
constinit const ExceptionType kAuthorityRecordMismatchError{"_verided.AuthorityRecordMismatchError",
    "Raised by `SessionStore.transition_authority_session` when the live authority record is not equal to the `expected` value the compare-and-swap presented — the transition refuses to swap and leaves the store unchanged (#2068).",
    &PyExc_Exception};

// Only live sessions count. With a bound of 100 and 100 stored sessions, one of them expired, the
// sweep leaves 99 and the creation goes through; with 100 live ones it raises.
constinit const ExceptionType kAuthorityCapacityError{"_verided.AuthorityCapacityError",
    "Raised by `SessionStore.create_authority_session` when the live (non-expired) authority-session count is at the store's capacity bound; expired sessions are swept before the cap is enforced (#2068 DoS bound).",
    &PyExc_Exception};

// ServiceClientHttpError does not derive from this type, so when the inner client's failure
// surfaces through a `ServiceClient`, `except HttpClientError` does not catch it.
constinit const ExceptionType kHttpClientError{"_verided.HttpClientError",
    "Raised when an outbound HTTP request fails.\n"
    "\n"
    "Covers refused private or forbidden targets (SSRF violations), time-outs,\n"
    "connection errors and invalid URLs.",
    &PyExc_Exception};

// The docstring states the number of subclasses and names them, so adding or removing one means
// changing that text as well.
constinit const ExceptionType kServiceClientError{"_verided.ServiceClientError",
    "Base class for all `ServiceClient` request failures.\n"
    "\n"
    "Branch on the failure mode with its six subclasses: `ServiceClientHttpError`,\n"
    "`ServiceClientHttpStatusError`, `ServiceClientSerializeError`,\n"
    "`ServiceClientDeserializeError`, `ServiceClientInvalidPathError` and\n"
    "`ServiceClientInvalidHeaderError`.",
    &PyExc_Exception};

// For requests that got no usable answer. A refused connection belongs here, whereas a 503 sent by
// the server belongs to ServiceClientHttpStatusError.
constinit const ExceptionType kServiceClientHttpError{"_verided.ServiceClientHttpError",
    "Raised when the inner HTTP client fails (SSRF blocked, timeout, connection error, invalid URL).",
    nullptr, &kServiceClientError};

// Non-2xx takes in more than 4xx and 5xx: a 304 that reaches this check counts as a failure too.
// The docstring promises the status in the message and names no attribute for it, unlike
// McpHttpError.
constinit const ExceptionType kServiceClientHttpStatusError{"_verided.ServiceClientHttpStatusError",
    "Raised when the server returns a non-2xx HTTP status. The exception message contains `status=...` and a truncated body.",
    nullptr, &kServiceClientError};

constinit const ExceptionType kServiceClientSerializeError{"_verided.ServiceClientSerializeError",
    "Raised when the request body could not be serialized to JSON.",
    nullptr, &kServiceClientError};

// The server has already answered by then, so the request may have taken effect. Repeating it is a
// different matter from repeating after ServiceClientSerializeError, where no body could be built
// to send.
constinit const ExceptionType kServiceClientDeserializeError{"_verided.ServiceClientDeserializeError",
    "Raised when the response body could not be deserialized from JSON into the expected shape.",
    nullptr, &kServiceClientError};

// Like the other `ServiceClient` types it is not a ValueError, so code that checks its input with
// `except ValueError` misses a bad path or header.
constinit const ExceptionType kServiceClientInvalidPathError{"_verided.ServiceClientInvalidPathError",
    "Raised when the base URL + path combination cannot be joined into a valid URL.",
    nullptr, &kServiceClientError};

constinit const ExceptionType kServiceClientInvalidHeaderError{"_verided.ServiceClientInvalidHeaderError",
    "Raised by `try_with_header` or by the `ServiceClient` constructor when a header\n"
    "name or header value is rejected by the header-name or header-value check.",
    nullptr, &kServiceClientError};

// Covers the four types that follow, but not BudgetWindowExceeded, which callers of the LLM client
// have to name separately.
constinit const ExceptionType kLlmError{"_verided.LlmError",
    "Root exception for all LLM client errors.\n"
    "\n"
    "Catch it to handle every error of the LLM client with one `except` clause.",
    &PyExc_Exception};

constinit const ExceptionType kLlmApiError{"_verided.LlmApiError",
    "Raised when the LLM provider returns an error response.\n"
    "\n"
    "Stands for the client error `LlmClientError::ApiError`.",
    nullptr, &kLlmError};

// Both client errors mean that no key was there to use, so trying again does not help until the
// configuration changes.
constinit const ExceptionType kLlmAuthError{"_verided.LlmAuthError",
    "Raised when the API key is missing or not configured for the provider.\n"
    "\n"
    "Stands for the client errors `LlmClientError::MissingApiKey` and\n"
    "`LlmClientError::NoKeysConfigured`.",
    nullptr, &kLlmError};

constinit const ExceptionType kLlmProviderError{"_verided.LlmProviderError",
    "Raised when the requested provider is not supported.\n"
    "\n"
    "Stands for the client error `LlmClientError::UnsupportedProvider`.",
    nullptr, &kLlmError};

// Joins a single time-out and a used-up series of retries, so catching it does not show how many
// attempts were made. It is not a built-in TimeoutError.
constinit const ExceptionType kLlmTimeoutError{"_verided.LlmTimeoutError",
    "Raised when an LLM HTTP request times out or retries are exhausted.\n"
    "\n"
    "Stands for `LlmClientError::Http` when it is a time-out, and for\n"
    "`LlmClientError::RetriesExhausted`.",
    nullptr, &kLlmError};

// Standing outside LlmError keeps a broad `except LlmError` with a retry from swallowing a budget
// denial. Code that wants to treat both alike has to list both.
constinit const ExceptionType kBudgetWindowExceeded{"_verided.BudgetWindowExceeded",
    "Raised when a time-windowed budget reservation is DENIED (fail-closed).\n"
    "\n"
    "Raised when the current time lies outside the active window span, or when the\n"
    "reservation would exceed the per-window cap; the message names which of the two\n"
    "and the budget breakdown at the time of denial. Not a subclass of `LlmError`.",
    &PyExc_Exception};

// Catches refusals during composition and, through its one subclass, egress denials at run time.
// Test GovernedEgressDenied first where the two need different handling.
constinit const ExceptionType kGovernedRuntimeError{"_verided.GovernedRuntimeError",
    "Root exception for the composed governed runtime.\n"
    "\n"
    "Raised for every refusal while composing a governed runtime: a genesis-proof\n"
    "specification-version mismatch, a split-ledger connector, or a supplied `Agent`\n"
    "or `LlmClient` that already carries its own governance interceptor. A refusal is\n"
    "never answered with a silent None.",
    &PyExc_Exception};

// Code that changes the raised text must keep the classified detail out of it, because the text of
// an exception reaches whatever Python code or log handles it.
constinit const ExceptionType kGovernedEgressDenied{"_verided.GovernedEgressDenied",
    "Raised when the governed runtime DENIES an outbound egress (fail-closed).\n"
    "\n"
    "The denied egress does not run. The message carries the loop code\n"
    "(`EGRESS_DENIED` or `EGRESS_HELD`), the effect kind and the caller-supplied\n"
    "target name; the classified audit detail goes to the audit chain and never into\n"
    "the message.",
    nullptr, &kGovernedRuntimeError};

// Root of five types split by what was refused: a record, an authority, a transition, an operation
// or a delegation. A new protocol error belongs under one of them or directly under this root, so
// that one clause still covers the family.
constinit const ExceptionType kVrixError{"_verided.VrixError",
    "Root exception for all VRIX trust protocol errors.\n"
    "\n"
    "Catch it to handle every error of the VRIX trust protocol with one `except`\n"
    "clause.",
    &PyExc_Exception};

// Not a ValueError, although it reports malformed input; callers have to name it or VrixError.
constinit const ExceptionType kVrixValidationError{"_verided.VrixValidationError",
    "Raised when a trust record fails structural or semantic validation.\n"
    "\n"
    "Covers an invalid genesis block, evidence record, reasoning trace or\n"
    "configuration.",
    nullptr, &kVrixError};

// Includes a block index out of range, yet it is no IndexError: a loop that walks a chain and
// relies on IndexError to stop would end with this exception instead.
constinit const ExceptionType kVrixAuthorityError{"_verided.VrixAuthorityError",
    "Raised when an authority cannot be resolved or trust chain verification\n"
    "fails.\n"
    "\n"
    "Covers signature verification and signing failures, chain integrity\n"
    "violations, access to an empty chain, a block index out of range, duplicate\n"
    "blocks and chain resolution failures.",
    nullptr, &kVrixError};

// Expired credentials and replayed nonces are placed here and not under VrixAuthorityError, so
// code that treats both as failed authentication has to name both types.
constinit const ExceptionType kVrixEnvelopeError{"_verided.VrixEnvelopeError",
    "Raised when an envelope / posture / capability transition is denied.\n"
    "\n"
    "Covers a denied posture transition, a denied capability, an exceeded resource\n"
    "limit, revoked records, expired credentials, replayed nonces and expired\n"
    "challenges.",
    nullptr, &kVrixError};

// Names the same five dimensions as DelegateTighteningError. This type is for an operation that
// exceeds a constraint, that one for a child envelope wider than its parent's, and their roots
// differ.
constinit const ExceptionType kVrixConstraintError{"_verided.VrixConstraintError",
    "Raised when a constraint dimension rejects an operation.\n"
    "\n"
    "Covers financial, temporal, data-access, operational and communication\n"
    "constraint violations and the generic constraint-violation wrapper.",
    nullptr, &kVrixError};

// A tightening failure between delegations is placed here, not under VrixConstraintError. Despite
// the similar name, a clause for DelegateError does not catch it.
constinit const ExceptionType kVrixDelegationError{"_verided.VrixDelegationError",
    "Raised when a delegation cannot be created, resolved, or honored.\n"
    "\n"
    "Covers delegation constraint violations (tightening failures), a delegation\n"
    "not found, revoked and expired delegations, multi-signature failures and human\n"
    "intervention failures.",
    nullptr, &kVrixError};

// Has five direct subclasses, one of which, DelegateCascadeError, has three more below it.
// DelegateConformanceError is not in this tree in spite of its name.
constinit const ExceptionType kDelegateError{"_verided.DelegateError",
    "Root exception for Delegate runtime-spine operation failures.\n"
    "\n"
    "Catch it to handle every failure of the Delegate runtime spine with one\n"
    "`except` clause.",
    &PyExc_Exception};

constinit const ExceptionType kDelegateGenesisError{"_verided.DelegateGenesisError",
    "Raised when Delegate genesis verification fails — the genesis is\n"
    "unrooted, forged (declared owner key != signing keypair), tampered, or its\n"
    "spec version does not bind to the target Delegate.\n"
    "\n"
    "A bad or absent genesis never yields a default or unverified proof: a\n"
    "`RehydrationProof` exists only when verification succeeded.",
    nullptr, &kDelegateError};

// From Proposed the only legal step is to Instantiated. Proposed to PostureGraded skips a state,
// Active to PostureGraded goes backward, Active to Active is a self-edge, and nothing leads out of
// Archived.
constinit const ExceptionType kDelegateLifecycleError{"_verided.DelegateLifecycleError",
    "Raised when a Delegate lifecycle transition is illegal — a state-skip, a\n"
    "backward edge, a self-edge, or an edge out of the terminal `Archived`\n"
    "state.\n"
    "\n"
    "The lifecycle is strictly linear: Proposed, Instantiated, PostureGraded,\n"
    "Active, Retired, Archived. A refused transition writes no audit entry and leaves\n"
    "the state unchanged.",
    nullptr, &kDelegateError};

// Steps are numbered from zero, so 0 to 4 are the five steps. As a denial comes as an exception, a
// caller that ignores the return value still does not carry on after one.
constinit const ExceptionType kDelegateAccessDeniedError{"_verided.DelegateAccessDeniedError",
    "Raised when the ZARN 5-step access check (`delegate_check_zarn_access`)\n"
    "denies access — R-trust, fail-closed.\n"
    "\n"
    "Any path that does not grant access ends in the default deny; a denial is\n"
    "always this exception, never a falsy return. The message carries the check's\n"
    "step (0 to 4) and a readable reason.",
    nullptr, &kDelegateError};

// Concerns a task envelope measured against its role chain, while DelegateTighteningError concerns
// a child envelope measured against its parent's. The two sit on different branches, so handling
// both needs DelegateError or both names.
constinit const ExceptionType kDelegateEnvelopeError{"_verided.DelegateEnvelopeError",
    "Raised when the multi-role effective-envelope computation is denied — an\n"
    "EMPTY role chain (B2: empty = DENY) or a task envelope that WIDENS the role\n"
    "chain (the monotonic-tightening guard).\n"
    "\n"
    "Never answered with an empty or default snapshot, and never with None. The\n"
    "message may name per-dimension widening figures.",
    nullptr, &kDelegateError};

// A middle level: a clause for DelegateError catches it too. Since the message can name tenant
// ids, consider who will see the text before passing it on to another tenant.
constinit const ExceptionType kDelegateCascadeError{"_verided.DelegateCascadeError",
    "Base class for a rejected delegation-cascade edge (`cascade_child`).\n"
    "\n"
    "Every cascade refusal is one of its three subclasses; an accepted edge returns\n"
    "a truthy `DelegateCascadeApproval`. The message names tenant ids, scope domains\n"
    "and widening figures.",
    nullptr, &kDelegateError};

// With a cascade bound to tenant "a", a child in "a" goes on to the later checks, while a child in
// "b" or a global one stops here. A child that is both foreign and too wide reports only this
// error.
constinit const ExceptionType kDelegateTenantIsolationError{"_verided.DelegateTenantIsolationError",
    "Raised when a cascade edge crosses a tenant boundary (Option A) — the\n"
    "child's tenant scope differs from the cascade's bound tenant.\n"
    "\n"
    "Tested first: a cascade bound to one tenant refuses a child of another tenant\n"
    "(or a global child) before the scope and envelope checks.",
    nullptr, &kDelegateCascadeError};

// If the parent allows read and write up to a ceiling of 100, a child with read and 100 is a
// subset. A child with read and delete, or with a ceiling of 150, is refused.
constinit const ExceptionType kDelegateCascadeWideningError{"_verided.DelegateCascadeWideningError",
    "Raised when a child delegation scope is NOT a subset of its parent (F1,\n"
    "downward-only) — a wider domain/operation set or a higher financial ceiling.\n"
    "There is no lateral edge that could permit it.",
    nullptr, &kDelegateCascadeError};

// The scope and the envelope are separate tests, so passing the first does not settle the second;
// a child may ask for fewer operations and still open a dimension its parent restricts.
constinit const ExceptionType kDelegateTighteningError{"_verided.DelegateTighteningError",
    "Raised when a child envelope WIDENS any of the 5 ZARN dimensions (financial /\n"
    "operational / temporal / data_access / communication) relative to its parent\n"
    "(F5) — even when the `DelegationScope` subset check passes. This closes the\n"
    "silent-privilege-escalation gap the scope check alone leaves open.",
    nullptr, &kDelegateCascadeError};

// Its parent is ValueError and not DelegateError, so a clause meant for runtime-spine failures
// does not catch a malformed vector.
constinit const ExceptionType kDelegateConformanceError{"_verided.DelegateConformanceError",
    "Raised when a delegate conformance vector or vector set fails the\n"
    "behavioural-vector schema — a malformed spec-§ anchor, an empty required\n"
    "field, or a duplicate vector id.\n"
    "\n"
    "A vector that does not validate never enters the published set. A subclass of\n"
    "`ValueError`, so handlers of `ValueError` still catch a malformed vector.",
    &PyExc_ValueError};

// Allow-lists {a, b} and {b, c} intersect to {b} and raise nothing; {a, b} and {c} have no common
// entry and raise. A dimension that only one envelope restricts is not a conflict.
constinit const ExceptionType kEnvelopeIntersectionError{"_verided.EnvelopeIntersectionError",
    "Raised when two constraint envelopes restrict the same allow-list dimension and share no entry, so their intersection has no satisfiable value.\n"
    "\n"
    "Raised by `zarn_intersect_envelopes`. An empty allow-list downstream means \"no\n"
    "restriction\", so returning one would widen both parents; the intersection\n"
    "refuses instead. A subclass of `ValueError` for callers written against the\n"
    "earlier untyped refusal.",
    &PyExc_ValueError};

// Deriving from UserWarning lets the standard filters select it by category. An `except` clause
// sees it only where a filter turns it into an error.
constinit const ExceptionType kUnconstrainedPolicyWarning{"_verided.UnconstrainedPolicyWarning",
    "Warned when an AbacPolicy declaring no action and no subject / resource / environment conditions is loaded into an evaluator.\n"
    "\n"
    "A warning category, not raised as an error: such a policy is counted by\n"
    "`policy_count` and contributes to no decision. Turn it into an error with the\n"
    "standard warnings filter to make start-up fail on a misconfigured policy set.",
    &PyExc_UserWarning};

// Parent of three types, so a transport failure is also an A2AValidationError and a ValueError. A
// handler that treats bad payloads differently from unreachable peers has to test
// A2ATransportError first.
constinit const ExceptionType kA2AValidationError{"_verided.A2AValidationError",
    "Raised when an A2A payload violates the v1.0 data model.\n"
    "\n"
    "Attribute `violations`: a list of (field, description) pairs naming every\n"
    "offending field at once.",
    &PyExc_ValueError};

constinit const ExceptionType kA2ATransportError{"_verided.A2ATransportError",
    "A client operation could not reach a protocol verdict; failure_kind identifies the operational class.",
    nullptr, &kA2AValidationError};

constinit const ExceptionType kRequiredFieldDisclosureError{"_verided.RequiredFieldDisclosureError",
    "An opted-in required field could not be disclosed; disclosure_reason is the closed Vantor reason enum.",
    nullptr, &kA2AValidationError};

// Shares the attribute `disclosure_reason` with RequiredFieldDisclosureError. There it holds a
// known reason, here None, so code that reads it from either type has to allow for None.
constinit const ExceptionType kA2ADisclosureMetadataError{"_verided.A2ADisclosureMetadataError",
    "A remote disclosure detail was present but malformed, duplicated or unknown; disclosure_reason is None.",
    nullptr, &kA2AValidationError};

// Derives from ValueError directly, so a clause for A2AValidationError does not catch a refused
// catalogue. Compare `kind` and not the message text, as the code is the stable part.
constinit const ExceptionType kA2AConformanceError{"_verided.A2AConformanceError",
    "A vector catalogue was refused. The kind attribute is the stable reason code.",
    &PyExc_ValueError};

// From here on the qualified names begin with "verided._verided" instead of "_verided"; the table
// still lists these types by their short names. The four elicitation types have no common root and
// differ in their built-in parents.
constinit const ExceptionType kElicitationCancelledError{"verided._verided.ElicitationCancelledError",
    "Raised when an MCP elicitation/create request is cancelled by the client or a local caller (McpError::RequestCancelled).",
    &PyExc_RuntimeError};

constinit const ExceptionType kElicitationSchemaValidationError{"verided._verided.ElicitationSchemaValidationError",
    "Raised when an MCP elicitation/create response fails JSON Schema validation (McpError::SchemaValidation).",
    &PyExc_ValueError};

// The built-in TimeoutError is itself an OSError, so a handler written for I/O errors catches this
// type as well. LockAcquireTimeout and LlmTimeoutError do not behave that way.
constinit const ExceptionType kElicitationTimeoutError{"verided._verided.ElicitationTimeoutError",
    "Raised when an MCP elicitation/create request exceeds its timeout (McpError::ElicitationTimeout).",
    &PyExc_TimeoutError};

// Shares RuntimeError with ElicitationCancelledError but calls for the opposite reaction: sending
// the request again instead of giving it up. One RuntimeError clause for both would blur that.
constinit const ExceptionType kElicitationTransportReboundError{"verided._verided.ElicitationTransportReboundError",
    "Raised when an MCP elicitation/create request is pending and the underlying transport is re-bound. Callers must re-issue against the new transport (McpError::TransportRebound).",
    &PyExc_RuntimeError};

// Not part of the ServiceClientError tree, so a clause for that family does not catch it. Here
// handlers can branch on the number in `status` without parsing text.
constinit const ExceptionType kMcpHttpError{"verided._verided.McpHttpError",
    "Raised when an MCP server answers with a non-success HTTP status.\n"
    "\n"
    "Attribute `status`: the HTTP status as an int. A 404 after a session id was\n"
    "issued means the streamable-HTTP session expired and the handshake must be\n"
    "redone; 401 and 403 mean authenticate again; 5xx means retry. The message never\n"
    "carries the endpoint URL. A subclass of `RuntimeError`, so existing\n"
    "`except RuntimeError` handlers keep working.",
    &PyExc_RuntimeError};

namespace {

// Pairs the short name with the address of its definition; the first three entries come from the
// workflow exceptions header. The size is deduced from the entries, so adding one needs no count
// changed. Parents stand before their subclasses, for example VantorDatabaseError before
// ConstraintViolationError before UniqueViolationError; keep that order, so that a reader going
// from front to back meets a parent first. The short name repeats the last part of the qualified
// name and has to be changed together with it.
constexpr std::array kAll{
    NamedExceptionType{"SoftTimeLimitExceeded", &kSoftTimeLimitExceeded},
    NamedExceptionType{"GateUndetermined", &kGateUndetermined},
    NamedExceptionType{"TerminalRecordNotWritten", &kTerminalRecordNotWritten},
    NamedExceptionType{"SchedulerError", &kSchedulerError},
    NamedExceptionType{"InvalidCron", &kInvalidCron},
    NamedExceptionType{"ScheduleNotFound", &kScheduleNotFound},
    NamedExceptionType{"DistributedLockError", &kDistributedLockError},
    NamedExceptionType{"LockAcquireTimeout", &kLockAcquireTimeout},
    NamedExceptionType{"LeaseStale", &kLeaseStale},
    NamedExceptionType{"VantorDatabaseError", &kVantorDatabaseError},
    NamedExceptionType{"ConstraintViolationError", &kConstraintViolationError},
    NamedExceptionType{"UniqueViolationError", &kUniqueViolationError},
    NamedExceptionType{"ForeignKeyViolationError", &kForeignKeyViolationError},
    NamedExceptionType{"NotNullViolationError", &kNotNullViolationError},
    NamedExceptionType{"CheckViolationError", &kCheckViolationError},
    NamedExceptionType{"TenantRequiredError", &kTenantRequiredError},
    NamedExceptionType{"TenantMismatchError", &kTenantMismatchError},
    NamedExceptionType{"RowClassificationRequiredError", &kRowClassificationRequiredError},
    NamedExceptionType{"RowLockUnsupportedError", &kRowLockUnsupportedError},
    NamedExceptionType{"RowClassifiedAggregateRefusedError", &kRowClassifiedAggregateRefusedError},
    NamedExceptionType{"RequiredFieldUnavailableError", &kRequiredFieldUnavailableError},
    NamedExceptionType{"VelderError", &kVelderError},
    NamedExceptionType{"NotFoundError", &kNotFoundError},
    NamedExceptionType{"ValidationError", &kValidationError},
    NamedExceptionType{"VelderPermissionError", &kVelderPermissionError},
    NamedExceptionType{"ConflictError", &kConflictError},
    NamedExceptionType{"UnauthorizedError", &kUnauthorizedError},
    NamedExceptionType{"StaleSessionError", &kStaleSessionError},
    NamedExceptionType{"SessionCustodyHeldError", &kSessionCustodyHeldError},
    NamedExceptionType{"ForgedProjectionError", &kForgedProjectionError},
    NamedExceptionType{"ProjectionNotBoundError", &kProjectionNotBoundError},
    NamedExceptionType{"AuthorityRecordMismatchError", &kAuthorityRecordMismatchError},
    NamedExceptionType{"AuthorityCapacityError", &kAuthorityCapacityError},
    NamedExceptionType{"HttpClientError", &kHttpClientError},
    NamedExceptionType{"ServiceClientError", &kServiceClientError},
    NamedExceptionType{"ServiceClientHttpError", &kServiceClientHttpError},
    NamedExceptionType{"ServiceClientHttpStatusError", &kServiceClientHttpStatusError},
    NamedExceptionType{"ServiceClientSerializeError", &kServiceClientSerializeError},
    NamedExceptionType{"ServiceClientDeserializeError", &kServiceClientDeserializeError},
    NamedExceptionType{"ServiceClientInvalidPathError", &kServiceClientInvalidPathError},
    NamedExceptionType{"ServiceClientInvalidHeaderError", &kServiceClientInvalidHeaderError},
    NamedExceptionType{"LlmError", &kLlmError},
    NamedExceptionType{"LlmApiError", &kLlmApiError},
    NamedExceptionType{"LlmAuthError", &kLlmAuthError},
    NamedExceptionType{"LlmProviderError", &kLlmProviderError},
    NamedExceptionType{"LlmTimeoutError", &kLlmTimeoutError},
    NamedExceptionType{"BudgetWindowExceeded", &kBudgetWindowExceeded},
    NamedExceptionType{"GovernedRuntimeError", &kGovernedRuntimeError},
    NamedExceptionType{"GovernedEgressDenied", &kGovernedEgressDenied},
    NamedExceptionType{"VrixError", &kVrixError},
    NamedExceptionType{"VrixValidationError", &kVrixValidationError},
    NamedExceptionType{"VrixAuthorityError", &kVrixAuthorityError},
    NamedExceptionType{"VrixEnvelopeError", &kVrixEnvelopeError},
    NamedExceptionType{"VrixConstraintError", &kVrixConstraintError},
    NamedExceptionType{"VrixDelegationError", &kVrixDelegationError},
    NamedExceptionType{"DelegateError", &kDelegateError},
    NamedExceptionType{"DelegateGenesisError", &kDelegateGenesisError},
    NamedExceptionType{"DelegateLifecycleError", &kDelegateLifecycleError},
    NamedExceptionType{"DelegateAccessDeniedError", &kDelegateAccessDeniedError},
    NamedExceptionType{"DelegateEnvelopeError", &kDelegateEnvelopeError},
    NamedExceptionType{"DelegateCascadeError", &kDelegateCascadeError},
    NamedExceptionType{"DelegateTenantIsolationError", &kDelegateTenantIsolationError},
    NamedExceptionType{"DelegateCascadeWideningError", &kDelegateCascadeWideningError},
    NamedExceptionType{"DelegateTighteningError", &kDelegateTighteningError},
    NamedExceptionType{"DelegateConformanceError", &kDelegateConformanceError},
    NamedExceptionType{"EnvelopeIntersectionError", &kEnvelopeIntersectionError},
    NamedExceptionType{"UnconstrainedPolicyWarning", &kUnconstrainedPolicyWarning},
    NamedExceptionType{"A2AValidationError", &kA2AValidationError},
    NamedExceptionType{"A2ATransportError", &kA2ATransportError},
    NamedExceptionType{"RequiredFieldDisclosureError", &kRequiredFieldDisclosureError},
    NamedExceptionType{"A2ADisclosureMetadataError", &kA2ADisclosureMetadataError},
    NamedExceptionType{"A2AConformanceError", &kA2AConformanceError},
    NamedExceptionType{"ElicitationCancelledError", &kElicitationCancelledError},
    NamedExceptionType{"ElicitationSchemaValidationError", &kElicitationSchemaValidationError},
    NamedExceptionType{"ElicitationTimeoutError", &kElicitationTimeoutError},
    NamedExceptionType{"ElicitationTransportReboundError", &kElicitationTransportReboundError},
    NamedExceptionType{"McpHttpError", &kMcpHttpError},
};

}  // namespace

// The span refers to the static table and copies nothing, so it stays valid for the life of the
// program. Since UnconstrainedPolicyWarning is listed too, callers must not assume that each entry
// is an error.
std::span<const NamedExceptionType> all_exception_types() { return kAll; }

}  // namespace verided::py
