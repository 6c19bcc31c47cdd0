/*
 * Defines the Python exception types for MCP elicitation and HTTP failures, each as a qualified
 * name, a docstring and a built-in base. `constinit` holds the definitions to constant
 * initialisation, so the base is given as the address of a `PyExc_` variable, not its value, which
 * is set only when the interpreter starts. The base also decides which built-in `except` clause
 * catches the error.
 */
#include "bindings/python/mcp/mcp_exceptions.hpp"

namespace verided::py::mcp_bindings {

constinit const ExceptionType kElicitationCancelledError{"verided._verided.ElicitationCancelledError",
    "Raised when an MCP elicitation/create request is cancelled by the client or a local caller.",
    &PyExc_RuntimeError};

constinit const ExceptionType kElicitationSchemaValidationError{"verided._verided.ElicitationSchemaValidationError",
    "Raised when an MCP elicitation/create response fails JSON Schema validation.",
    &PyExc_ValueError};

constinit const ExceptionType kElicitationTimeoutError{"verided._verided.ElicitationTimeoutError",
    "Raised when an MCP elicitation/create request exceeds its timeout.",
    &PyExc_TimeoutError};

constinit const ExceptionType kElicitationTransportReboundError{"verided._verided.ElicitationTransportReboundError",
    "Raised when an MCP elicitation/create request is pending and the underlying transport is re-bound. Callers must re-issue against the new transport.",
    &PyExc_RuntimeError};

// `mcp_error_to_py` raises this type and sets `status` itself. An error made from this type
// elsewhere must set it too, or handlers that read it break.
constinit const ExceptionType kMcpHttpError{"verided._verided.McpHttpError",
    "Raised when an MCP server answers with a non-success HTTP status.\n"
    "\n"
    "Attribute `status`: the HTTP status as an int. A 404 after a session id was\n"
    "issued means the streamable-HTTP session expired and the handshake must be\n"
    "redone; 401 and 403 mean authenticate again; 5xx means retry. The message never\n"
    "carries the endpoint URL. A subclass of `RuntimeError`, so existing\n"
    "`except RuntimeError` handlers keep working.",
    &PyExc_RuntimeError};

}  // namespace verided::py::mcp_bindings
