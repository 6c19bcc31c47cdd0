// `VantorExpress`, the Python class of the express data API: record operations on the
// registered models of one connected engine, without building a workflow. The object
// holds a shared handle to the framework's express value and the runtime its operations
// run on; every method converts its arguments, runs one framework operation through
// `call_engine` (engine_call.hpp) with the operation's label, and converts the record,
// list, count or flag it returns.
//
// The methods are grouped by concern in this folder's files: construction, registration,
// close and the representation (vantor_express.cpp, which binds them all), single-record
// writes, reads, lists and counts (vantor_express_records.cpp). The helpers below are the
// frame every method shares.
//
// Thread safety: the methods require the interpreter lock, released only while the
// operation runs; the express value itself may be used from any thread.
#pragma once

#include <Python.h>

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "async/task.hpp"
#include "bindings/python/frame/bool_arg.hpp"
#include "bindings/python/frame/class_builder.hpp"
#include "bindings/python/frame/count_arg.hpp"
#include "bindings/python/frame/dict_arg.hpp"
#include "bindings/python/frame/guarded_runtime.hpp"
#include "bindings/python/frame/py_ref.hpp"
#include "bindings/python/vantor/engine_call.hpp"
#include "bindings/python/vantor/filter_condition.hpp"
#include "bindings/python/vantor/write_scope.hpp"
#include "core/result.hpp"
#include "core/value.hpp"
#include "vantor/error.hpp"
#include "vantor/express/express.hpp"
#include "vantor/query/filter.hpp"
#include "vantor/query/read_statements.hpp"

namespace verided::py::vantor {

struct PyVantor;

// `runtime` is declared first so that it is released last: the express value (and the
// engine when this was its last holder) goes before the runtime goes to the deferred
// release. `inner` is shared with pending awaitable calls, which is why registration
// requires this object to be its only holder.
struct PyVantorExpress {
  GuardedRuntime runtime;
  std::shared_ptr<verided::vantor::express::VantorExpress> inner;
};

// The express object of an engine's `express` property: a copy of the engine over the
// same pools that owns none of them (closing it closes no shared pool), the models the
// engine has registered so far, and a share of the engine object's runtime.
PyVantorExpress express_of_engine(const PyVantor& engine);

// ---- the frame of the record methods

// Runs a record operation on the object's runtime with the caller's clearance; a failure
// is "{label} failed: {error}" mapped onto the database exception family. The awaitable
// forms take this one: they run on the thread `asyncio.to_thread` lends them.
template <class T>
std::expected<T, ErrorValue> run_on_engine(const PyVantorExpress& self,
                                           async::Task<Result<T, verided::vantor::VantorError>> operation,
                                           std::string_view label) {
  return call_engine(self.runtime, std::move(operation), label, Label::Operation);
}

// Runs a record operation with the caller's clearance, on the calling thread
// (`call_on_calling_thread`); a failure is "{label} failed: {error}" mapped onto the
// database exception family. The express values this class holds are given no event bus,
// so their writes spawn no publication that would have to go on after the call.
template <class T>
std::expected<T, ErrorValue> run_express(const PyVantorExpress& self,
                                         async::Task<Result<T, verided::vantor::VantorError>> operation,
                                         std::string_view label) {
  return call_on_calling_thread(self.runtime, std::move(operation), label, Label::Operation);
}

// A record argument as a framework record; the conversion error is left pending.
std::expected<core::ValueMap, ErrorValue> record_of(const DictArg& data);
// A primary-key argument as one value; the conversion error is left pending.
std::expected<core::Value, ErrorValue> key_of(const PyRef& id);

// The conditions of a filter-list argument, in order; none for an absent list.
std::optional<std::vector<verided::vantor::query::FilterCondition>> native_filters(
    std::optional<std::vector<PyFilterCondition>> filters);

// The scope a `_scoped` method writes with.
verided::vantor::express::WriteScope native_scope(const PyWriteScope& scope);
// The scope of a `_with_tenant` method: the tenant unchanged, no classification.
verided::vantor::express::WriteScope tenant_scope(std::string tenant_id);

// The DeprecationWarning of a `_with_tenant` write, naming its `_scoped` replacement.
// The raised exception when the filters turn it into an error.
std::expected<void, ErrorValue> warn_tenant_form(std::string_view method, std::string_view replacement);

// The options of a list call: filters, ordering (read_order_direction: "asc" or "desc",
// descending only with a column; any other direction is refused), paging, tenant and the
// soft-delete switch.
std::expected<verided::vantor::express::ListOptions, ErrorValue> list_options(std::optional<std::vector<PyFilterCondition>> filters,
                                          std::optional<std::string> order_by,
                                          const std::optional<std::string>& order_dir,
                                          std::optional<CountArg<std::int64_t>> limit, std::optional<CountArg<std::int64_t>> offset,
                                          std::optional<std::string> tenant_id, bool include_deleted);

// A returned record as a new dict; a list of them as a new list of dicts, in order.
std::expected<PyRef, ErrorValue> record_dict(const core::ValueMap& record);
std::expected<PyRef, ErrorValue> record_list(const std::vector<core::ValueMap>& records);

// ---- single-record writes, reads, lists and counts (vantor_express_records.cpp)
std::expected<PyRef, ErrorValue> express_create(const PyVantorExpress& self, std::string model_name, DictArg data);
std::expected<PyRef, ErrorValue> express_create_with_tenant(const PyVantorExpress& self, std::string model_name,
                                                            DictArg data, std::string tenant_id);
std::expected<PyRef, ErrorValue> express_create_scoped(const PyVantorExpress& self, std::string model_name,
                                                       DictArg data, BoolArg validate, const PyWriteScope& scope);
std::expected<PyRef, ErrorValue> express_update(const PyVantorExpress& self, std::string model_name, PyRef id,
                                                DictArg data);
std::expected<PyRef, ErrorValue> express_update_with_tenant(const PyVantorExpress& self, std::string model_name,
                                                            PyRef id, DictArg data, std::string tenant_id);
std::expected<PyRef, ErrorValue> express_update_scoped(const PyVantorExpress& self, std::string model_name, PyRef id,
                                                       DictArg data, const PyWriteScope& scope);
std::expected<PyRef, ErrorValue> express_upsert(const PyVantorExpress& self, std::string model_name, DictArg data);
std::expected<PyRef, ErrorValue> express_upsert_with_tenant(const PyVantorExpress& self, std::string model_name,
                                                            DictArg data, std::string tenant_id);
std::expected<PyRef, ErrorValue> express_upsert_scoped(const PyVantorExpress& self, std::string model_name,
                                                       DictArg data, const PyWriteScope& scope);

std::expected<bool, ErrorValue> express_delete(const PyVantorExpress& self, std::string model_name, PyRef id);
std::expected<bool, ErrorValue> express_delete_with_tenant(const PyVantorExpress& self, std::string model_name,
                                                           PyRef id, std::string tenant_id);
std::expected<bool, ErrorValue> express_restore(const PyVantorExpress& self, std::string model_name, PyRef id);
std::expected<bool, ErrorValue> express_restore_with_tenant(const PyVantorExpress& self, std::string model_name,
                                                            PyRef id, std::string tenant_id);

std::expected<PyRef, ErrorValue> express_read(const PyVantorExpress& self, std::string model_name, PyRef id,
                                              BoolArg include_deleted);
std::expected<PyRef, ErrorValue> express_read_with_tenant(const PyVantorExpress& self, std::string model_name,
                                                          PyRef id, std::string tenant_id, BoolArg include_deleted);
std::expected<PyRef, ErrorValue> express_read_required_fields(const PyVantorExpress& self, std::string model_name,
                                                              PyRef id, std::vector<std::string> required_fields,
                                                              std::optional<std::string> tenant_id,
                                                              BoolArg include_deleted);

std::expected<PyRef, ErrorValue> express_list(const PyVantorExpress& self, std::string model_name,
                                              std::optional<std::vector<PyFilterCondition>> filters,
                                              std::optional<std::string> order_by,
                                              std::optional<std::string> order_dir, std::optional<CountArg<std::int64_t>> limit,
                                              std::optional<CountArg<std::int64_t>> offset, BoolArg include_deleted);
std::expected<PyRef, ErrorValue> express_list_with_tenant(
    const PyVantorExpress& self, std::string model_name, std::string tenant_id,
    std::optional<std::vector<PyFilterCondition>> filters, std::optional<std::string> order_by,
    std::optional<std::string> order_dir, std::optional<CountArg<std::int64_t>> limit, std::optional<CountArg<std::int64_t>> offset,
    BoolArg include_deleted);
std::expected<std::int64_t, ErrorValue> express_count(const PyVantorExpress& self, std::string model_name,
                                                      std::optional<std::vector<PyFilterCondition>> filters,
                                                      BoolArg include_deleted);
std::expected<std::int64_t, ErrorValue> express_count_with_tenant(
    const PyVantorExpress& self, std::string model_name, std::string tenant_id,
    std::optional<std::vector<PyFilterCondition>> filters, BoolArg include_deleted);

}  // namespace verided::py::vantor

VERIDED_PY_CLASS(verided::py::vantor::PyVantorExpress);
