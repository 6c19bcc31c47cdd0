// The methods of `VantorExpress` beyond single records, grouped by concern:
//   express_bulk.cpp       bulk create, upsert, update and delete, and the BulkResult dict;
//   express_aggregate.cpp  grouped counts, sums and generic aggregates;
//   express_async.cpp      the nine awaitable forms;
//   express_sql.cpp        raw SQL and transactions.
// Each is bound as a method of the class (vantor_express.cpp lists them in table order);
// each runs one express operation through `call_engine`, so the caller's clearance, the
// released interpreter lock and the failure mapping are the same for all.
//
// Thread safety: call with the interpreter lock held, under the object's shared borrow.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "bindings/python/frame/bool_arg.hpp"
#include "bindings/python/frame/convert.hpp"
#include "bindings/python/frame/count_arg.hpp"
#include "bindings/python/frame/dict_arg.hpp"
#include "bindings/python/frame/errors.hpp"
#include "bindings/python/frame/py_ref.hpp"
#include "bindings/python/vantor/descriptors.hpp"
#include "bindings/python/vantor/filter_condition.hpp"
#include "bindings/python/vantor/vantor_express.hpp"
#include "bindings/python/vantor/write_scope.hpp"
#include "core/value.hpp"
#include "vantor/express/express.hpp"

namespace verided::py {

// A bulk outcome as a new dict with the keys "operation", "model", "attempted",
// "succeeded", "failed" and "first_error", in this order.
template <>
struct ToPython<verided::vantor::express::BulkResult> {
  static PyObject* convert(const verided::vantor::express::BulkResult& result);
};

}  // namespace verided::py

namespace verided::py::vantor {

using Records = verided::vantor::express::Records;
using BulkResult = verided::vantor::express::BulkResult;
using FilterList = std::vector<PyFilterCondition>;

// ---- bulk writes (express_bulk.cpp)
std::expected<Records, ErrorValue> bulk_create(const PyVantorExpress& self, std::string model_name, ListRef items);
std::expected<Records, ErrorValue> bulk_create_with_tenant(const PyVantorExpress& self, std::string model_name,
                                                           ListRef items, std::string tenant_id);
std::expected<Records, ErrorValue> bulk_create_scoped(const PyVantorExpress& self, std::string model_name,
                                                      ListRef items, const PyWriteScope& scope);
std::expected<BulkResult, ErrorValue> bulk_upsert(const PyVantorExpress& self, std::string model_name,
                                                  ListRef records,
                                                  std::optional<std::vector<std::string>> conflict_columns);
std::expected<BulkResult, ErrorValue> bulk_upsert_with_tenant(
    const PyVantorExpress& self, std::string model_name, ListRef records, std::string tenant_id,
    std::optional<std::vector<std::string>> conflict_columns);
std::expected<BulkResult, ErrorValue> bulk_upsert_scoped(const PyVantorExpress& self, std::string model_name,
                                                         ListRef records,
                                                         std::optional<std::vector<std::string>> conflict_columns,
                                                         const PyWriteScope& scope);
std::expected<BulkResult, ErrorValue> bulk_update(const PyVantorExpress& self, std::string model_name,
                                                  std::optional<FilterList> filter, DictOrNone updates);
std::expected<BulkResult, ErrorValue> bulk_update_with_tenant(const PyVantorExpress& self, std::string model_name,
                                                              std::string tenant_id, std::optional<FilterList> filter,
                                                              DictOrNone updates);
std::expected<BulkResult, ErrorValue> bulk_delete(const PyVantorExpress& self, std::string model_name,
                                                  FilterList filter);
std::expected<BulkResult, ErrorValue> bulk_delete_with_tenant(const PyVantorExpress& self, std::string model_name,
                                                              std::string tenant_id, FilterList filter);

// The records of a bulk write's list, each element a dict (else TypeError "{method}
// {noun} must be dicts"); the walk never reads past the list's current end.
std::expected<std::vector<core::ValueMap>, ErrorValue> records_of(const ListRef& list, const char* not_dicts);

// ---- grouped aggregates (express_aggregate.cpp)
std::expected<Records, ErrorValue> count_by(const PyVantorExpress& self, std::string model_name, std::string group_by,
                                            std::optional<FilterList> filters);
std::expected<Records, ErrorValue> count_by_with_tenant(const PyVantorExpress& self, std::string model_name,
                                                        std::string group_by, std::string tenant_id,
                                                        std::optional<FilterList> filters);
std::expected<Records, ErrorValue> sum_by(const PyVantorExpress& self, std::string model_name, std::string field,
                                          std::string group_by, std::optional<FilterList> filters);
std::expected<Records, ErrorValue> sum_by_with_tenant(const PyVantorExpress& self, std::string model_name,
                                                      std::string field, std::string group_by, std::string tenant_id,
                                                      std::optional<FilterList> filters);
std::expected<Records, ErrorValue> aggregate(const PyVantorExpress& self, std::string model_name,
                                             std::vector<PyAggregateSpec> specs, std::vector<std::string> group_by,
                                             std::optional<FilterList> filters);
std::expected<Records, ErrorValue> aggregate_with_tenant(const PyVantorExpress& self, std::string model_name,
                                                         std::vector<PyAggregateSpec> specs,
                                                         std::vector<std::string> group_by, std::string tenant_id,
                                                         std::optional<FilterList> filters);

// ---- awaitable forms (express_async.cpp): the coroutine of `asyncio.to_thread`
PyRef create_async(const PyVantorExpress& self, std::string model_name, DictArg data);
PyRef read_async(const PyVantorExpress& self, std::string model_name, PyRef id);
PyRef read_required_fields_async(const PyVantorExpress& self, std::string model_name, PyRef id,
                                 std::vector<std::string> required_fields, std::optional<std::string> tenant_id,
                                 BoolArg include_deleted);
PyRef update_async(const PyVantorExpress& self, std::string model_name, PyRef id, DictArg data);
PyRef delete_async(const PyVantorExpress& self, std::string model_name, PyRef id);
PyRef list_async(const PyVantorExpress& self, std::string model_name, std::optional<FilterList> filters,
                 std::optional<std::string> order_by, std::optional<std::string> order_dir,
                 std::optional<CountArg<std::int64_t>> limit, std::optional<CountArg<std::int64_t>> offset);
PyRef count_async(const PyVantorExpress& self, std::string model_name, std::optional<FilterList> filters);
PyRef upsert_async(const PyVantorExpress& self, std::string model_name, DictArg data);
PyRef bulk_create_async(const PyVantorExpress& self, std::string model_name, ListRef items);

// ---- raw SQL and transactions (express_sql.cpp)
PyRef express_transaction(const PyVantorExpress& self);
std::expected<Records, ErrorValue> express_execute_raw(const PyVantorExpress& self, std::string sql,
                                                       std::optional<ListRef> params);

}  // namespace verided::py::vantor
