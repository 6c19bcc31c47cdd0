// What each binding topic provides to the module: one `entries()` per topic folder, defined
// in its registration.cpp. The manifest walks them in the order of the registration list.
// Requires the interpreter lock.
#pragma once

#include <span>

#include "bindings/python/frame/registration.hpp"

namespace verided::py::workflow {
// Each topic declares the same signature, so only the namespace tells one `entries()` from another
// and callers must qualify the name. The span is a view that owns nothing: the array behind it
// must outlive every use of the result, so a definition cannot return a view of a local container.
std::span<const Provided> entries();
}
namespace verided::py::audit {
std::span<const Provided> entries();
}
namespace verided::py::schedule {
std::span<const Provided> entries();
}
namespace verided::py::stores {
std::span<const Provided> entries();
}
namespace verided::py::events {
std::span<const Provided> entries();
}
namespace verided::py::metering {
std::span<const Provided> entries();
}
namespace verided::py::a2a {
std::span<const Provided> entries();
}
namespace verided::py::nats {
std::span<const Provided> entries();
}
namespace verided::py::metrics_registry {
std::span<const Provided> entries();
}
namespace verided::py::telemetry {
std::span<const Provided> entries();
}
namespace verided::py::vantor {
// Inside `verided::py` the name `vantor` finds this namespace before the framework's
// `verided::vantor`, which is why binding code spells the framework's types out in full, as in
// `verided::vantor::DataClassification`.
std::span<const Provided> entries();
}
namespace verided::py::enterprise_security {
std::span<const Provided> entries();
}
namespace verided::py::queue {
std::span<const Provided> entries();
}
namespace verided::py::saga {
std::span<const Provided> entries();
}
namespace verided::py::app {
std::span<const Provided> entries();
}
namespace verided::py::locks {
std::span<const Provided> entries();
}
namespace verided::py::governance_posture {
std::span<const Provided> entries();
}
namespace verided::py::velder {
std::span<const Provided> entries();
}
namespace verided::py::pellix {
std::span<const Provided> entries();
}
namespace verided::py::mcp_bindings {
std::span<const Provided> entries();
}
namespace verided::py::velder::auth {
// Nesting under `velder` does not merge the lists: `velder::entries()` and
// `velder::auth::entries()` are separate functions, and neither includes the other's entries
// unless its definition adds them. An unqualified `entries()` written inside `velder::auth` finds
// this one, since the inner declaration hides the outer.
std::span<const Provided> entries();
}
namespace verided::py::velder::mcp {
std::span<const Provided> entries();
}
namespace verided::py::velder::clients {
std::span<const Provided> entries();
}
namespace verided::py::velder::sessions {
std::span<const Provided> entries();
}
namespace verided::py::velder::asgi {
std::span<const Provided> entries();
}
namespace verided::py::rag_diagnostics {
std::span<const Provided> entries();
}
namespace verided::py::rag_provenance {
std::span<const Provided> entries();
}
namespace verided::py::orchestration {
std::span<const Provided> entries();
}
namespace verided::py::plan {
std::span<const Provided> entries();
}
namespace verided::py::align_serving {
std::span<const Provided> entries();
}
namespace verided::py::rl {
std::span<const Provided> entries();
}
namespace verided::py::ml {
std::span<const Provided> entries();
}
namespace verided::py::dl_diagnostics {
std::span<const Provided> entries();
}
namespace verided::py::vrix {
std::span<const Provided> entries();
}
namespace verided::py::dravel {
std::span<const Provided> entries();
}
namespace verided::py::zarn {
std::span<const Provided> entries();
}
namespace verided::py::distill {
std::span<const Provided> entries();
}
namespace verided::py::governed_runtime {
std::span<const Provided> entries();
}
namespace verided::py::delegate {
// A definition must repeat its namespace exactly. A misspelt one still compiles, as a new
// function, and the declared one then fails at link time once something calls it. Declaring a
// topic here calls nothing by itself; the registration list must name it too.
std::span<const Provided> entries();
}
