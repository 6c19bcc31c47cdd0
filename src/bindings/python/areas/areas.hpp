// What each binding area provides to the module, one file each under areas/; the
// manifest adds it all in the order of the registration list. Requires the interpreter lock.
#pragma once

#include <span>

#include "bindings/python/frame/registration.hpp"

namespace verided::py::areas {

std::span<const Provided> core_classes();
std::span<const Provided> audit_log();
std::span<const Provided> core_types();
std::span<const Provided> event_bus();
std::span<const Provided> metering();
std::span<const Provided> nats_event_bus();
std::span<const Provided> telemetry();
std::span<const Provided> vantor();
std::span<const Provided> durability();
std::span<const Provided> enterprise();
std::span<const Provided> saga();
std::span<const Provided> distributed_lock();
std::span<const Provided> task_queue();
std::span<const Provided> scheduler();

}  // namespace verided::py::areas
