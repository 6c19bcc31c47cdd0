#include "bindings/python/velder/velder_exceptions.hpp"

namespace verided::py::velder {

constinit const ExceptionType kVelderError{"_verided.VelderError",
    "Root exception for all Velder deployment platform errors.\n"
    "\n"
    "Catch it to handle every error of the Velder server with one `except` clause.",
    &PyExc_Exception};

constinit const ExceptionType kNotFoundError{"_verided.NotFoundError",
    "Raised when a handler or resource is not found (HTTP 404).\n"
    "\n"
    "Stands for the server error kind `HandlerNotFound`.",
    nullptr, &kVelderError};

constinit const ExceptionType kValidationError{"_verided.ValidationError",
    "Raised when handler input fails validation (HTTP 400).\n"
    "\n"
    "Stands for the server error kinds `InvalidInput` and `MissingParam`.",
    nullptr, &kVelderError};

constinit const ExceptionType kVelderPermissionError{"_verided.VelderPermissionError",
    "Raised when the caller lacks required permissions (HTTP 403).\n"
    "\n"
    "Named so as not to collide with the built-in `PermissionError`.",
    nullptr, &kVelderError};

constinit const ExceptionType kConflictError{"_verided.ConflictError",
    "Raised when a handler name or route conflicts with an existing one (HTTP 409).\n"
    "\n"
    "Stands for the server error kinds `DuplicateHandler` and `RouteConflict`.",
    nullptr, &kVelderError};

constinit const ExceptionType kUnauthorizedError{"_verided.UnauthorizedError",
    "Raised when authentication is required but missing or invalid (HTTP 401).",
    nullptr, &kVelderError};

constinit const ExceptionType kStaleSessionError{"_verided.StaleSessionError",
    "Raised by `SessionStore.transition` when the presented `SessionLease` is stale — a successor lease has been minted (by a prior `transition` or a `steal_lease`) since this lease was issued, so it no longer holds custody. This is the fail-closed signal that another writer won the exactly-one-winner race.",
    &PyExc_Exception};

constinit const ExceptionType kSessionCustodyHeldError{"_verided.SessionCustodyHeldError",
    "Raised by `SessionStore.acquire_lease` when the session already holds an active custody lease. This is the exclusion boundary: knowing a session id is NOT enough to seize custody from the current holder. Present the current lease via `transition` (the holder rotates it), or use the explicit `steal_lease` admin path, to take over.",
    &PyExc_Exception};

constinit const ExceptionType kForgedProjectionError{"_verided.ForgedProjectionError",
    "Raised by `SessionStore.read_authority_session` / `transition_authority_session` when the presented `AuthorityProjection` is not the one currently bound — a copied or reconstructed projection (rebuilt from the caller-visible `session_id` / `generation` / `payload`) carries the wrong store-minted secret and fails closed. A denial is NEVER surfaced as success.",
    &PyExc_Exception};

constinit const ExceptionType kProjectionNotBoundError{"_verided.ProjectionNotBoundError",
    "Raised by `SessionStore.read_authority_session` / `transition_authority_session` when the session exists and the lease is valid but no `AuthorityProjection` has been bound yet — call `bind_authority_projection` first.",
    &PyExc_Exception};

constinit const ExceptionType kAuthorityRecordMismatchError{"_verided.AuthorityRecordMismatchError",
    "Raised by `SessionStore.transition_authority_session` when the live authority record is not equal to the `expected` value the compare-and-swap presented — the transition refuses to swap and leaves the store unchanged.",
    &PyExc_Exception};

constinit const ExceptionType kAuthorityCapacityError{"_verided.AuthorityCapacityError",
    "Raised by `SessionStore.create_authority_session` when the live (non-expired) authority-session count is at the store's capacity bound; expired sessions are swept before the cap is enforced.",
    &PyExc_Exception};

constinit const ExceptionType kHttpClientError{"_verided.HttpClientError",
    "Raised when an outbound HTTP request fails.\n"
    "\n"
    "Covers SSRF violations, timeouts, connection errors, and invalid URLs.",
    &PyExc_Exception};

constinit const ExceptionType kServiceClientError{"_verided.ServiceClientError",
    "Base class for all `ServiceClient` request failures.\n"
    "\n"
    "Branch on the failure mode with its six subclasses: `ServiceClientHttpError`,\n"
    "`ServiceClientHttpStatusError`, `ServiceClientSerializeError`,\n"
    "`ServiceClientDeserializeError`, `ServiceClientInvalidPathError` and\n"
    "`ServiceClientInvalidHeaderError`.",
    &PyExc_Exception};

constinit const ExceptionType kServiceClientHttpError{"_verided.ServiceClientHttpError",
    "Raised when the inner HTTP client fails (SSRF blocked, timeout, connection error, invalid URL).",
    nullptr, &kServiceClientError};

constinit const ExceptionType kServiceClientHttpStatusError{"_verided.ServiceClientHttpStatusError",
    "Raised when the server returns a non-2xx HTTP status. The exception message contains `status=...` and a truncated body.",
    nullptr, &kServiceClientError};

constinit const ExceptionType kServiceClientSerializeError{"_verided.ServiceClientSerializeError",
    "Raised when the request body could not be serialized to JSON.",
    nullptr, &kServiceClientError};

constinit const ExceptionType kServiceClientDeserializeError{"_verided.ServiceClientDeserializeError",
    "Raised when the response body could not be deserialized from JSON into the expected shape.",
    nullptr, &kServiceClientError};

constinit const ExceptionType kServiceClientInvalidPathError{"_verided.ServiceClientInvalidPathError",
    "Raised when the base URL + path combination cannot be joined into a valid URL.",
    nullptr, &kServiceClientError};

constinit const ExceptionType kServiceClientInvalidHeaderError{"_verided.ServiceClientInvalidHeaderError",
    "Raised by `try_with_header` or by the `ServiceClient` constructor when a header\n"
    "name or header value is rejected by the header-name or header-value check.",
    nullptr, &kServiceClientError};

}  // namespace verided::py::velder
