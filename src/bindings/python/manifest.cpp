#include "bindings/python/manifest.hpp"

#include "bindings/python/areas/areas.hpp"
#include "bindings/python/frame_functions.hpp"
#include "bindings/python/workflow_exceptions.hpp"

namespace verided::py {

namespace {

constexpr Listed kRegistrationList[]{
#include "registration_order.inc"
};

}  // namespace

int run_manifest(PyObject* module) {
  const std::span<const Provided> areas[]{
      areas::core_classes(),   workflow_exception_entries(),            areas::audit_log(),
      areas::core_types(),     areas::event_bus(),                      areas::metering(),
      areas::nats_event_bus(), frame_functions::observability_entries(), areas::telemetry(),
      areas::vantor(),         areas::durability(),                     areas::enterprise(),
      areas::saga(),           areas::distributed_lock(),               areas::task_queue(),
      frame_functions::governance_entries(),                            areas::scheduler(),
  };
  return add_in_listed_order(module, kRegistrationList, areas);
}

}  // namespace verided::py
