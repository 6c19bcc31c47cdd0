#include "bindings/python/manifest.hpp"

#include <array>

#include "bindings/python/areas/areas.hpp"
#include "bindings/python/frame/module_ops.hpp"
#include "bindings/python/frame_functions.hpp"
#include "bindings/python/workflow_exceptions.hpp"

namespace verided::py {

namespace {

template <const ExceptionType& E>
int exception(PyObject* module, const ManifestStep& step) {
  return add_exception(module, step.name, E);
}

template <PyMethodDef* (*Record)()>
int function(PyObject* module, const ManifestStep&) {
  PyMethodDef* def = Record();
  return def != nullptr ? add_function(module, def) : -1;
}

int observability_area(PyObject* module, const ManifestStep&) {
  return frame_functions::register_observability(module);
}

int core_class(PyObject* module, const ManifestStep& step) { return areas::add_core_class(module, step.name); }

template <int (*Register)(PyObject*)>
int area(PyObject* module, const ManifestStep&) {
  return Register(module);
}

using K = StepKind;
constexpr StepAdder not_built = nullptr;

constexpr std::array kSteps{
    ManifestStep{1, K::Class, "NodeRegistry", &core_class},
    ManifestStep{2, K::Class, "WorkflowBuilder", &core_class},
    ManifestStep{3, K::Class, "Workflow", &core_class},
    ManifestStep{4, K::Class, "Runtime", &core_class},
    ManifestStep{5, K::Class, "RuntimeConfig", &core_class},
    ManifestStep{6, K::Class, "ExecuteOpts", &core_class},
    ManifestStep{7, K::Class, "ExecutionContext", &core_class},
    ManifestStep{8, K::Exception, "SoftTimeLimitExceeded", &exception<kSoftTimeLimitExceeded>},
    ManifestStep{9, K::Exception, "GateUndetermined", &exception<kGateUndetermined>},
    ManifestStep{10, K::Exception, "TerminalRecordNotWritten", &exception<kTerminalRecordNotWritten>},
    ManifestStep{11, K::Area, "audit_log::register", &area<&areas::register_audit_log>},
    ManifestStep{12, K::Area, "core_types::register", &area<&areas::register_core_types>},
    ManifestStep{13, K::Area, "event_bus::register", &area<&areas::register_event_bus>},
    ManifestStep{14, K::Area, "metering::register", &area<&areas::register_metering>},
    ManifestStep{15, K::Area, "nats_event_bus::register", &area<&areas::register_nats_event_bus>},
    ManifestStep{16, K::Area, "observability::register", &observability_area},
    ManifestStep{17, K::Area, "telemetry::register", &area<&areas::register_telemetry>},
    ManifestStep{18, K::Area, "vantor::register", &area<&areas::register_vantor>},
    ManifestStep{19, K::Class, "RowStream", not_built},
    ManifestStep{20, K::Area, "durability::register", &area<&areas::register_durability>},
    ManifestStep{21, K::Area, "enterprise::register", &area<&areas::register_enterprise>},
    ManifestStep{22, K::Area, "audit_anchor::register", not_built},
    ManifestStep{23, K::Area, "saga::register", &area<&areas::register_saga>},
    ManifestStep{24, K::Area, "distributed_lock::register", &area<&areas::register_distributed_lock>},
    ManifestStep{25, K::Area, "task_queue::register", &area<&areas::register_task_queue>},
    ManifestStep{26, K::Function, "is_governance_required", &function<&frame_functions::is_governance_required>},
    ManifestStep{27, K::Function, "set_governance_required", &function<&frame_functions::set_governance_required>},
    ManifestStep{28, K::Function, "clear_governance_required_override",
                 &function<&frame_functions::clear_governance_required_override>},
    ManifestStep{29, K::Area, "agent::register", not_built},
    ManifestStep{30, K::Area, "velder::register", not_built},
    ManifestStep{31, K::Class, "VelderAsgiEngine", not_built},
    ManifestStep{32, K::Area, "velder_extract::register", not_built},
    ManifestStep{33, K::Area, "rag_diagnostics::register", not_built},
    ManifestStep{34, K::Area, "rag_provenance::register", not_built},
    ManifestStep{35, K::Area, "governed_distiller::register", not_built},
    ManifestStep{36, K::Area, "distill::register", not_built},
    ManifestStep{37, K::Area, "scheduler::register", &area<&areas::register_scheduler>},
    ManifestStep{38, K::Area, "dravel::register", not_built},
    ManifestStep{39, K::Area, "zarn::register", not_built},
    ManifestStep{40, K::Area, "delegate::register", not_built},
    ManifestStep{41, K::Area, "plan::register", not_built},
    ManifestStep{42, K::Function, "split_envelope", not_built},
    ManifestStep{43, K::Function, "validate_split", not_built},
    ManifestStep{44, K::Area, "orchestration::register", not_built},
    ManifestStep{45, K::Area, "align_serving::register", not_built},
    ManifestStep{46, K::Area, "ml::register", not_built},
    ManifestStep{47, K::Area, "dl_diagnostics::register", not_built},
    ManifestStep{48, K::Area, "rl::register", not_built},
    ManifestStep{49, K::Area, "vrix::register", not_built},
    ManifestStep{50, K::Area, "a2a::register", not_built},
    ManifestStep{51, K::Area, "a2a_conformance::register", not_built},
    ManifestStep{52, K::Area, "mcp::register", not_built},
    ManifestStep{53, K::Area, "mcp_client::register", not_built},
    ManifestStep{54, K::Area, "mcp_governance::register", not_built},
    ManifestStep{55, K::Area, "oauth2::register", not_built},
    ManifestStep{56, K::Area, "plugin::register", not_built},
};

}  // namespace

std::span<const ManifestStep> manifest() { return kSteps; }

int run_manifest(PyObject* module) {
  for (const auto& step : kSteps) {
    if (step.add == nullptr) continue;
    if (step.add(module, step) < 0) return -1;
  }
  return 0;
}

}  // namespace verided::py
