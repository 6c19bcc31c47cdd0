#include "bindings/python/governed_runtime/governed_runtime_exceptions.hpp"

namespace verided::py::governed_runtime {

constinit const ExceptionType kGovernedRuntimeError{"_verided.GovernedRuntimeError",
    "Root exception for the composed governed runtime.\n"
    "\n"
    "Raised for every refusal while composing a governed runtime: a genesis-proof\n"
    "specification-version mismatch, a split-ledger connector, or a supplied `Agent`\n"
    "or `LlmClient` that already carries its own governance interceptor. A refusal is\n"
    "never answered with a silent None.",
    &PyExc_Exception};

constinit const ExceptionType kGovernedEgressDenied{"_verided.GovernedEgressDenied",
    "Raised when the governed runtime DENIES an outbound egress (fail-closed).\n"
    "\n"
    "The denied egress does not run. The message carries the loop code\n"
    "(`EGRESS_DENIED` or `EGRESS_HELD`), the effect kind and the caller-supplied\n"
    "target name; the classified audit detail goes to the audit chain and never into\n"
    "the message.",
    nullptr, &kGovernedRuntimeError};

}  // namespace verided::py::governed_runtime
