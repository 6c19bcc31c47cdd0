// VantorExpress bulk writes: create and upsert many records in one call (plain, per tenant
// with the deprecation warning, and under a WriteScope), filter-based update and delete
// with their tenant guards, and the BulkResult dict they report.
#include <utility>

#include "bindings/python/frame/dict_builder.hpp"
#include "bindings/python/frame/value_convert.hpp"
#include "bindings/python/vantor/engine_call.hpp"
#include "bindings/python/vantor/express_methods.hpp"

namespace verided::py {

PyObject* ToPython<verided::vantor::express::BulkResult>::convert(const verided::vantor::express::BulkResult& result) {
  return DictBuilder()
      .add("operation", result.operation)
      .add("model", result.model)
      .add("attempted", result.attempted)
      .add("succeeded", result.succeeded)
      .add("failed", result.failed)
      .add("first_error", result.first_error)
      .finish()
      .release();
}

}  // namespace verided::py

namespace verided::py::vantor {

namespace express = verided::vantor::express;

std::expected<std::vector<core::ValueMap>, ErrorValue> records_of(const ListRef& list, const char* not_dicts) {
  PyObject* items = list.list.get();
  const Py_ssize_t start_len = PyList_Size(items);
  std::vector<core::ValueMap> records;
  records.reserve(static_cast<std::size_t>(start_len));
  // Converting a value may run Python code that shrinks the list: the bound is taken again
  // before every element.
  for (Py_ssize_t i = 0; i < start_len && i < PyList_Size(items); ++i) {
    PyRef item = PyRef::borrow(PyList_GetItem(items, i));
    if (!PyDict_Check(item.get())) return std::unexpected(type_error(not_dicts));
    auto record = py_dict_to_value_map(item.get());
    if (!record) return std::unexpected(pending_error());
    records.push_back(std::move(*record));
  }
  return records;
}

namespace {

std::expected<Records, ErrorValue> run_bulk_create(const PyVantorExpress& self, std::string model_name,
                                                   const ListRef& items, express::WriteScope scope,
                                                   const char* label, const char* not_dicts) {
  auto records = records_of(items, not_dicts);
  if (!records) return std::unexpected(std::move(records.error()));
  auto operation = self.inner->bulk_create(std::move(model_name), std::move(*records), true, std::move(scope));
  return run_express(self, std::move(operation), label);
}

std::expected<BulkResult, ErrorValue> run_bulk_upsert(const PyVantorExpress& self, std::string model_name,
                                                      const ListRef& records, express::WriteScope scope,
                                                      std::optional<std::vector<std::string>> conflict_columns,
                                                      const char* label, const char* not_dicts) {
  auto converted = records_of(records, not_dicts);
  if (!converted) return std::unexpected(std::move(converted.error()));
  auto operation = self.inner->bulk_upsert(std::move(model_name), std::move(*converted), std::move(scope),
                                           std::move(conflict_columns));
  return run_express(self, std::move(operation), label);
}

std::expected<BulkResult, ErrorValue> run_bulk_update(const PyVantorExpress& self, std::string model_name,
                                                      std::optional<std::string> tenant_id,
                                                      std::optional<FilterList> filter, const DictOrNone& updates,
                                                      const char* label) {
  if (!updates) return std::unexpected(type_error(std::string(label) + " requires an updates dict"));
  auto patch = py_dict_to_value_map(updates->dict.get());
  if (!patch) return std::unexpected(pending_error());
  auto operation = self.inner->bulk_update(std::move(model_name), native_filters(std::move(filter)),
                                           std::move(*patch), std::move(tenant_id));
  return run_express(self, std::move(operation), label);
}

std::expected<BulkResult, ErrorValue> run_bulk_delete(const PyVantorExpress& self, std::string model_name,
                                                      std::optional<std::string> tenant_id, FilterList filter,
                                                      const char* label) {
  auto operation =
      self.inner->bulk_delete(std::move(model_name), *native_filters(std::move(filter)), std::move(tenant_id));
  return run_express(self, std::move(operation), label);
}

}  // namespace

std::expected<Records, ErrorValue> bulk_create(const PyVantorExpress& self, std::string model_name, ListRef items) {
  return run_bulk_create(self, std::move(model_name), items, {}, "bulk_create", "bulk_create items must be dicts");
}

std::expected<Records, ErrorValue> bulk_create_with_tenant(const PyVantorExpress& self, std::string model_name,
                                                           ListRef items, std::string tenant_id) {
  if (auto warned = warn_tenant_form("bulk_create_with_tenant", "bulk_create_scoped"); !warned)
    return std::unexpected(std::move(warned.error()));
  return run_bulk_create(self, std::move(model_name), items, tenant_scope(std::move(tenant_id)),
                         "bulk_create_with_tenant", "bulk_create_with_tenant items must be dicts");
}

std::expected<Records, ErrorValue> bulk_create_scoped(const PyVantorExpress& self, std::string model_name,
                                                      ListRef items, const PyWriteScope& scope) {
  return run_bulk_create(self, std::move(model_name), items, native_scope(scope), "bulk_create_scoped",
                         "bulk_create_scoped items must be dicts");
}

std::expected<BulkResult, ErrorValue> bulk_upsert(const PyVantorExpress& self, std::string model_name,
                                                  ListRef records,
                                                  std::optional<std::vector<std::string>> conflict_columns) {
  return run_bulk_upsert(self, std::move(model_name), records, {}, std::move(conflict_columns), "bulk_upsert",
                         "bulk_upsert records must be dicts");
}

std::expected<BulkResult, ErrorValue> bulk_upsert_with_tenant(
    const PyVantorExpress& self, std::string model_name, ListRef records, std::string tenant_id,
    std::optional<std::vector<std::string>> conflict_columns) {
  if (auto warned = warn_tenant_form("bulk_upsert_with_tenant", "bulk_upsert_scoped"); !warned)
    return std::unexpected(std::move(warned.error()));
  return run_bulk_upsert(self, std::move(model_name), records, tenant_scope(std::move(tenant_id)),
                         std::move(conflict_columns), "bulk_upsert_with_tenant",
                         "bulk_upsert_with_tenant records must be dicts");
}

std::expected<BulkResult, ErrorValue> bulk_upsert_scoped(const PyVantorExpress& self, std::string model_name,
                                                         ListRef records,
                                                         std::optional<std::vector<std::string>> conflict_columns,
                                                         const PyWriteScope& scope) {
  return run_bulk_upsert(self, std::move(model_name), records, native_scope(scope), std::move(conflict_columns),
                         "bulk_upsert_scoped", "bulk_upsert_scoped records must be dicts");
}

std::expected<BulkResult, ErrorValue> bulk_update(const PyVantorExpress& self, std::string model_name,
                                                  std::optional<FilterList> filter, DictOrNone updates) {
  return run_bulk_update(self, std::move(model_name), std::nullopt, std::move(filter), updates, "bulk_update");
}

std::expected<BulkResult, ErrorValue> bulk_update_with_tenant(const PyVantorExpress& self, std::string model_name,
                                                              std::string tenant_id, std::optional<FilterList> filter,
                                                              DictOrNone updates) {
  return run_bulk_update(self, std::move(model_name), std::move(tenant_id), std::move(filter), updates,
                         "bulk_update_with_tenant");
}

std::expected<BulkResult, ErrorValue> bulk_delete(const PyVantorExpress& self, std::string model_name,
                                                  FilterList filter) {
  return run_bulk_delete(self, std::move(model_name), std::nullopt, std::move(filter), "bulk_delete");
}

std::expected<BulkResult, ErrorValue> bulk_delete_with_tenant(const PyVantorExpress& self, std::string model_name,
                                                              std::string tenant_id, FilterList filter) {
  return run_bulk_delete(self, std::move(model_name), std::move(tenant_id), std::move(filter),
                         "bulk_delete_with_tenant");
}

}  // namespace verided::py::vantor
