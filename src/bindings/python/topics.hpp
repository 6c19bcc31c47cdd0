// What each binding topic provides to the module: one `entries()` per topic folder, defined
// in its registration.cpp. The manifest walks them in the order of the registration list.
// Requires the interpreter lock.
#pragma once

#include <span>

#include "bindings/python/frame/registration.hpp"

namespace verided::py::core_classes {
std::span<const Provided> entries();
}
namespace verided::py::audit {
std::span<const Provided> entries();
}
namespace verided::py::sched {
std::span<const Provided> entries();
}
namespace verided::py::stores {
std::span<const Provided> entries();
}
namespace verided::py::event_bus {
std::span<const Provided> entries();
}
namespace verided::py::metering {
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
namespace verided::py::vantor_db {
std::span<const Provided> entries();
}
namespace verided::py::enterprise_security {
std::span<const Provided> entries();
}
namespace verided::py::task_queue {
std::span<const Provided> entries();
}
namespace verided::py::saga {
std::span<const Provided> entries();
}
namespace verided::py::infra_setup {
std::span<const Provided> entries();
}
namespace verided::py::locks {
std::span<const Provided> entries();
}
namespace verided::py::governance_posture {
std::span<const Provided> entries();
}
namespace verided::py::velder_server {
std::span<const Provided> entries();
}
namespace verided::py::rag_diagnostics {
std::span<const Provided> entries();
}
namespace verided::py::rag_provenance {
std::span<const Provided> entries();
}
