// `_vantortest`: a test-only extension module that drives the database bindings' shared
// helpers with real framework errors: statements run on a live database through the
// framework's engine, synthetic errors of the kinds no server produces, and the dict
// conversion. Its exception types are the database family, built from the same sources as
// the module's own.
#include <Python.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "async/task.hpp"
#include "bindings/python/frame/block_on.hpp"
#include "bindings/python/frame/dict_arg.hpp"
#include "bindings/python/frame/module_ops.hpp"
#include "bindings/python/frame/registration.hpp"
#include "bindings/python/frame/shared_runtime.hpp"
#include "bindings/python/frame/value_convert.hpp"
#include "bindings/python/vantor/required_field_reason.hpp"
#include "bindings/python/vantor/vantor_errors.hpp"
#include "bindings/python/vantor/vantor_exceptions.hpp"
#include "vantor/connection/engine.hpp"

namespace py = verided::py;
namespace vantor = verided::vantor;
namespace async = verided::async;
using verided::Result;

namespace {

using vantor::VantorError;

// Connects, runs the statements in order, closes; the first failure is the result.
async::Task<Result<void, VantorError>> run_statements(std::string url, std::vector<std::string> statements) {
  vantor::connection::VantorConfig config;
  config.database_url = std::move(url);
  config.connect_timeout_secs = 5;
  auto connecting = vantor::connection::Engine::connect(std::move(config));
  auto engine = co_await std::move(connecting);
  if (!engine) co_return std::unexpected(std::move(engine.error()));
  Result<void, VantorError> outcome;
  for (auto& sql : statements) {
    auto running = (*engine)->execute_raw(std::move(sql), {});
    auto done = co_await std::move(running);
    if (!done) {
      outcome = std::unexpected(std::move(done.error()));
      break;
    }
  }
  auto closing = (*engine)->close();
  co_await std::move(closing);
  co_return outcome;
}

// Runs the statements; a failure is raised through the operation form of the mapping.
std::expected<void, py::ErrorValue> execute(std::string url, std::vector<std::string> statements) {
  auto runtime = py::shared_runtime::core();
  if (!runtime) return std::unexpected(std::move(runtime.error()));
  auto done = py::block_on(**runtime, run_statements(std::move(url), std::move(statements)));
  if (!done) return std::unexpected(py::vantor::vantor_error_to_pyerr_with_op("execute", done.error()));
  return {};
}

// A driver failure the server never saw (an I/O error on the way).
class IoFailure final : public verided::redact::DriverError {
 public:
  bool is_database_error() const override { return false; }
  std::string display_text() const override { return "error communicating with database: broken pipe"; }
  std::string debug_text() const override { return "Io(\"broken pipe\")"; }
  std::optional<std::string> code() const override { return std::nullopt; }
  std::optional<std::string> constraint_name() const override { return std::nullopt; }
  std::optional<std::string> table_name() const override { return std::nullopt; }
};

std::optional<VantorError> synthetic(std::string_view kind, std::int64_t number) {
  if (kind == "io") return VantorError::from_driver_error(IoFailure{});
  if (kind == "required_field")
    return VantorError::RequiredFieldUnavailable{"User", static_cast<std::size_t>(number), "len=5+h=ab12",
                                                 static_cast<vantor::RequiredFieldUnavailableReason>(number)};
  if (kind == "tenant_required") return VantorError::TenantRequired{"Order"};
  if (kind == "row_classification_required") return VantorError::RowClassificationRequired{"Doc"};
  if (kind == "tenant_mismatch") return VantorError::TenantMismatch{"Order", "acme", "globex"};
  if (kind == "row_lock") return VantorError::RowLockUnsupported{"Order", "FOR UPDATE", "sqlite"};
  if (kind == "aggregate_refused") return VantorError::RowClassifiedAggregateRefused{"Doc", "count_by"};
  if (kind == "not_found") return VantorError::NotFound{"record 7"};
  return std::nullopt;
}

// Raises the synthetic error of `kind`: through the operation form when `operation` is
// given, else with `message` prepared by the caller.
std::expected<void, py::ErrorValue> raise_error(std::string_view kind, std::int64_t number,
                                                std::optional<std::string> operation, std::string message) {
  auto error = synthetic(kind, number);
  if (!error) return std::unexpected(py::value_error("unknown kind"));
  if (operation) return std::unexpected(py::vantor::vantor_error_to_pyerr_with_op(*operation, *error));
  return std::unexpected(py::vantor::vantor_error_to_pyerr(std::move(message), *error));
}

// The dict through the database bindings' conversion and back.
py::PyRef dict_roundtrip(py::DictArg dict) {
  auto map = py::py_dict_to_value_map(dict.dict.get());
  if (!map) return {};
  return py::value_map_to_py_dict(*map);
}

constexpr py::Provided kExceptions[]{
    py::exc<py::vantor::kVantorDatabaseError>(),  py::exc<py::vantor::kConstraintViolationError>(),
    py::exc<py::vantor::kUniqueViolationError>(), py::exc<py::vantor::kForeignKeyViolationError>(),
    py::exc<py::vantor::kNotNullViolationError>(), py::exc<py::vantor::kCheckViolationError>(),
    py::exc<py::vantor::kRequiredFieldUnavailableError>(), py::exc<py::vantor::kTenantRequiredError>(),
    py::exc<py::vantor::kRowClassificationRequiredError>(), py::exc<py::vantor::kTenantMismatchError>(),
    py::exc<py::vantor::kRowLockUnsupportedError>(),
    py::exc<py::vantor::kRowClassifiedAggregateRefusedError>(),
};

int vantortest_exec(PyObject* module) {
  py::BindingEntry entry;
  if (py::add_class<py::vantor::PyRequiredFieldReason>(module) < 0) return -1;
  for (const auto& e : kExceptions)
    if (e.add(module) < 0) return -1;
  PyMethodDef* functions[] = {
      py::function_def<&execute>("execute", "Runs statements on a live database.", {"url", "statements"}),
      py::function_def<&raise_error>("raise_error", "Raises a synthetic framework error.",
                                     {"kind", py::arg("number", 0), py::arg("operation", py::none),
                                      py::arg("message", "prepared")}),
      py::function_def<&dict_roundtrip>("dict_roundtrip", "dict to ValueMap and back.", {"d"}),
  };
  for (PyMethodDef* def : functions)
    if (py::add_function(module, def) < 0) return -1;
  return 0;
}

PyModuleDef_Slot slots[] = {{Py_mod_exec, reinterpret_cast<void*>(&vantortest_exec)}, {0, nullptr}};
PyModuleDef definition = {PyModuleDef_HEAD_INIT, "_vantortest", "Test module of the database bindings' helpers.",
                          0, nullptr, slots, nullptr, nullptr, nullptr};

}  // namespace

extern "C" __attribute__((visibility("default"))) PyObject* PyInit__vantortest() {
  return PyModuleDef_Init(&definition);
}
