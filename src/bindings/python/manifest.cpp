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
      workflow::entries(),
      audit::entries(),
      schedule::entries(),
      stores::entries(),
      events::entries(),
      metering::entries(),
      nats::entries(),
      metrics_registry::entries(),
      telemetry::entries(),
      vantor::entries(),
      enterprise_security::entries(),
      queue::entries(),
      saga::entries(),
      app::entries(),
      locks::entries(),
      governance_posture::entries(),
      velder::entries(),
      velder::auth::entries(),
      velder::mcp::entries(),
      velder::clients::entries(),
      velder::sessions::entries(),
      velder::asgi::entries(),
      rag_diagnostics::entries(),
      rag_provenance::entries(),
      pellix::entries(),
      mcp_bindings::entries(),
      orchestration::entries(),
      plan::entries(),
      align_serving::entries(),
      ml::entries(),
      rl::entries(),
      a2a::entries(),
      dl_diagnostics::entries(),
      vrix::entries(),
      dravel::entries(),
      zarn::entries(),
      distill::entries(),
      delegate::entries(),
      governed_runtime::entries(),
  };
  return add_in_listed_order(module, kRegistrationList, topics);
}

}  // namespace verided::py
