// The agent-to-agent failures as Python exceptions. A client call's A2AError becomes the
// class its details call for (a disclosure refusal, a malformed disclosure report, a
// transport failure with its kind, or a plain validation error), with `code`, `reason`,
// `violations` and, on the paths that set them, `failure_kind` or `disclosure_reason`. A
// local check's error becomes an A2AValidationError whose `violations` name every offending
// field. A refused conformance catalogue becomes A2AConformanceError with its `kind`.
//
// Each conversion builds the exception at once and answers it as a pending error, so it
// requires the interpreter lock.
#pragma once

#include <string>
#include <string_view>

#include "a2a/conformance/conformance.hpp"
#include "a2a/error.hpp"
#include "bindings/python/frame/errors.hpp"

namespace verided::py::a2a {

ErrorValue call_failure(const verided::a2a::A2AError& error);
ErrorValue validation_failure(const verided::a2a::A2AError& error);
ErrorValue conformance_refusal(const verided::a2a::conformance::CatalogueError& refusal);

// "UNKNOWN_FIELD" ... "INSUFFICIENT_CLEARANCE" for reason numbers 0 to 5; empty otherwise.
std::string_view disclosure_wire_name(int reason);
// The reason number of a wire name, compared exactly; -1 for any other text.
int disclosure_reason_of(std::string_view wire);

}  // namespace verided::py::a2a
