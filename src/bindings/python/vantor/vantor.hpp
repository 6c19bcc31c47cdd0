// `Vantor`, the Python engine class of the database framework: one connected engine (its
// configuration, pools, dialect and registered models) and the asynchronous runtime that
// belongs to the object. Every method that reaches the database runs its operation on that
// runtime through `call_engine` (engine_call.hpp); `register_model` alone takes the object
// exclusively.
//
// The methods are grouped by concern in this folder's files: construction, registration
// and pool sizing (vantor.cpp), raw SQL, streams and transactions (vantor_queries.cpp), and
// the lifecycle (vantor_lifecycle.cpp); vantor.cpp binds them all.
//
// Thread safety: the methods require the interpreter lock, released only around database
// work; the engine itself may be used from any thread.
#pragma once

#include <Python.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "bindings/python/frame/class_builder.hpp"
#include "bindings/python/frame/count_arg.hpp"
#include "bindings/python/frame/guarded_runtime.hpp"
#include "bindings/python/frame/py_ref.hpp"
#include "vantor/connection/engine.hpp"
#include "vantor/model/model_definition.hpp"

namespace verided::py::vantor {

// `runtime` is declared first so that it is released last: the engine lets go of its pools
// and tasks before the runtime goes to the deferred release.
struct PyVantor {
  GuardedRuntime runtime;
  std::shared_ptr<verided::vantor::connection::Engine> engine;
};

// The runtime of a new engine object: multi-threaded, one worker per processor, as every
// Python object with a runtime of its own builds it.
std::expected<GuardedRuntime, ErrorValue> new_engine_runtime();

// The engine of a `Vantor` argument, shared, or null with the argument error pending.
std::shared_ptr<verided::vantor::connection::Engine> engine_of(PyObject* object);

// ---- raw SQL, streams and transactions (vantor_queries.cpp)
PyRef execute_raw(const PyVantor& self, std::string sql, std::optional<ListRef> params);
PyRef execute_raw_params_affected(const PyVantor& self, std::string sql, std::optional<ListRef> params);
PyRef execute_lightweight(const PyVantor& self, std::string sql, std::optional<ListRef> params);
PyRef execute_raw_blocking(const PyVantor& self, std::string sql, std::optional<ListRef> params);
PyRef execute_lightweight_blocking(const PyVantor& self, std::string sql, std::optional<ListRef> params);
PyRef stream(const PyVantor& self, std::string sql, std::optional<ListRef> params, CountArg<std::uint64_t> batch_size);
PyRef stream_keyset(const PyVantor& self, std::string sql, std::string key_column, std::optional<ListRef> params,
                    CountArg<std::uint64_t> batch_size);
PyRef transaction(const PyVantor& self);
PyRef transaction_with_tenant(const PyVantor& self, std::string tenant_id);

// ---- lifecycle (vantor_lifecycle.cpp)
// The model's table and index statements as the engine class creates them (no companion
// columns) ("{label}: {error}" when they cannot be made).
std::expected<std::vector<std::string>, ErrorValue> table_statements(const verided::vantor::model::ModelDefinition& model,
                                                                    std::string_view label);
// Runs each statement on its own, with the interpreter lock released around it, stopping
// at the first failure ("{label}: {error}"); statements already run stay applied.
std::expected<void, ErrorValue> run_statements(const PyVantor& self, std::vector<std::string> statements,
                                               std::string_view label);
PyRef create_tables(const PyVantor& self);
PyRef close(const PyVantor& self);
bool health_check(const PyVantor& self);
bool is_connected(const PyVantor& self);
PyRef pool_status(const PyVantor& self);
std::string database_url_redacted(const PyVantor& self);

}  // namespace verided::py::vantor

VERIDED_PY_CLASS(verided::py::vantor::PyVantor);
