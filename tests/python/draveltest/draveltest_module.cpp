// `_draveltest`: a test-only extension module that hands out the trust project's record
// classes, which no method of the module returns: each function reads one record file (or a
// trust directory's mirror records) with the trust project's own readers and wraps the value
// in the class built from the same sources as the module's.
#include <Python.h>

#include <filesystem>
#include <string>
#include <utility>

#include "bindings/python/dravel/binding_support.hpp"
#include "bindings/python/dravel/record_classes.hpp"
#include "bindings/python/frame/module_ops.hpp"
#include "bindings/python/frame/registration.hpp"
#include "dravel/record_json.hpp"

namespace py = verided::py;
namespace pd = verided::py::dravel;
namespace dv = verided::dravel;

namespace {

// The shared path of the four file readers: read the record, let pd::raised turn a failure into a
// Python error value, and move the record into its Python class. The caller names both types,
// since neither can be deduced from the path.
template <class Py, class Record>
std::expected<Py, py::ErrorValue> read_as(std::string path) {
  auto record = pd::raised(dv::read_json_record<Record>(std::filesystem::path(path)));
  if (!record) return std::unexpected(std::move(record.error()));
  return Py{std::move(*record)};
}

// Fixes one pair of class and record, so that function_def gets an ordinary function with a single
// path argument; the next three do the same for their records.
std::expected<pd::PyProjectManifest, py::ErrorValue> manifest(std::string path) {
  return read_as<pd::PyProjectManifest, dv::ProjectManifest>(std::move(path));
}
std::expected<pd::PyDecisionRecord, py::ErrorValue> decision(std::string path) {
  return read_as<pd::PyDecisionRecord, dv::DecisionRecord>(std::move(path));
}
std::expected<pd::PyMilestoneRecord, py::ErrorValue> milestone(std::string path) {
  return read_as<pd::PyMilestoneRecord, dv::MilestoneRecord>(std::move(path));
}
std::expected<pd::PyAnchorRecord, py::ErrorValue> anchor(std::string path) {
  return read_as<pd::PyAnchorRecord, dv::AnchorRecord>(std::move(path));
}

// The manager is a temporary that lives until the return value has been built, so each call loads
// the records from the directory anew.
pd::PyMirrorRecords mirror_records(std::string trust_dir) {
  return pd::PyMirrorRecords{dv::MirrorManager(std::filesystem::path(trust_dir)).load_records()};
}
// Starts from the same records as mirror_records and derives the map from them, so both can be
// compared for one directory.
pd::PyCompetencyMap competency_map(std::string trust_dir) {
  return pd::PyCompetencyMap{
      dv::CompetencyMap::from_records(dv::MirrorManager(std::filesystem::path(trust_dir)).load_records())};
}

// These functions build the method definitions at run time; the constexpr table below can hold
// their addresses but not the definitions themselves.
PyMethodDef* manifest_def() { return py::function_def<&manifest>("manifest", "", {"path"}); }
PyMethodDef* decision_def() { return py::function_def<&decision>("decision", "", {"path"}); }
PyMethodDef* milestone_def() { return py::function_def<&milestone>("milestone", "", {"path"}); }
PyMethodDef* anchor_def() { return py::function_def<&anchor>("anchor", "", {"path"}); }
PyMethodDef* mirror_records_def() { return py::function_def<&mirror_records>("mirror_records", "", {"trust_dir"}); }
PyMethodDef* competency_map_def() { return py::function_def<&competency_map>("competency_map", "", {"trust_dir"}); }

// Entries are added in the order of this table. Three of the classes, such as PyEscalationRecord,
// are returned by no function here, but are registered so that Python code can name them.
constexpr py::Provided kEntries[]{
    py::cls<pd::PyProjectManifest>(),  py::cls<pd::PyDecisionRecord>(),     py::cls<pd::PyMilestoneRecord>(),
    py::cls<pd::PyAnchorRecord>(),     py::cls<pd::PyTrustExecutionRecord>(), py::cls<pd::PyEscalationRecord>(),
    py::cls<pd::PyInterventionRecord>(), py::cls<pd::PyMirrorRecords>(),    py::cls<pd::PyCompetencyMap>(),
    py::fn<&manifest_def>(),           py::fn<&decision_def>(),             py::fn<&milestone_def>(),
    py::fn<&anchor_def>(),             py::fn<&mirror_records_def>(),       py::fn<&competency_map_def>(),
};

// The entry object lives until the last registration is done. The walk stops at the first entry
// that fails, and -1 makes the import fail.
int exec_module(PyObject* module) {
  py::BindingEntry entry;
  for (const auto& provided : kEntries)
    if (provided.add(module) < 0) return -1;
  return 0;
}

// The zero entry ends the slot table; exec_module runs during the import, once the module object
// has been created.
PyModuleDef_Slot kSlots[]{{Py_mod_exec, reinterpret_cast<void*>(&exec_module)}, {0, nullptr}};
PyModuleDef kModule{PyModuleDef_HEAD_INIT, "_draveltest", "Test hooks of the trust-project record classes.", 0,
                    nullptr, kSlots, nullptr, nullptr, nullptr};

}  // namespace

// Hands the definition to the interpreter, which then creates the module and runs its slots.
extern "C" __attribute__((visibility("default"))) PyObject* PyInit__draveltest() {
  return PyModuleDef_Init(&kModule);
}
