#include "bindings/python/manifest.hpp"

#include "bindings/python/topics.hpp"

namespace verided::py {

namespace {

constexpr Listed kRegistrationList[]{
#include "registration_order.inc"
};

}  // namespace

int run_manifest(PyObject* module) {
  const std::span<const Provided> topics[]{
      core_classes::entries(),
      audit::entries(),
      sched::entries(),
      stores::entries(),
      event_bus::entries(),
      metering::entries(),
      nats::entries(),
      metrics_registry::entries(),
      telemetry::entries(),
      vantor_db::entries(),
      enterprise_security::entries(),
      task_queue::entries(),
      saga::entries(),
      infra_setup::entries(),
      locks::entries(),
      governance_posture::entries(),
      velder_server::entries(),
      rag_diagnostics::entries(),
      rag_provenance::entries(),
  };
  return add_in_listed_order(module, kRegistrationList, topics);
}

}  // namespace verided::py
