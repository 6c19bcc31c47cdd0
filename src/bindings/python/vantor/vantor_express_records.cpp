// VantorExpress: single-record create, update and upsert in their plain, `_with_tenant`
// and `_scoped` forms; delete and restore; reads by key; lists and counts. Each method is
// the same three steps: convert the record and key arguments, run the operation with the
// scope its form passes, convert what comes back.
#include <utility>

#include "bindings/python/vantor/vantor_express.hpp"
#include "bindings/python/frame/count_arg.hpp"

namespace verided::py::vantor {

namespace express = verided::vantor::express;

namespace {

using Scope = express::WriteScope;

// ---- the three verbs, shared by their forms

std::expected<PyRef, ErrorValue> create_record(const PyVantorExpress& self, std::string model_name,
                                               const DictArg& data, bool validate, Scope scope,
                                               std::string_view label) {
  // Conversion comes first, so a dict that `record_of` refuses returns its error before the engine
  // is called and nothing is written. `data` is only read here; the engine gets the separate
  // `record`, which can therefore be moved.
  auto record = record_of(data);
  if (!record) return std::unexpected(std::move(record.error()));
  // The three create forms end in this one call and differ only in `validate`, the scope and the
  // label. Plain `create` passes true and a default-constructed scope, so it has no shorter path
  // of its own.
  auto created = run_express(self, self.inner->create_scoped(std::move(model_name), std::move(*record), validate,
                                                             std::move(scope)),
                             label);
  if (!created) return std::unexpected(std::move(created.error()));
  // Built from the record the engine returned, not from `data`, so the caller sees the row as the
  // engine reports it.
  return record_dict(*created);
}

// Shared by the three update forms. The key is converted before the patch, so when both are bad
// the caller gets the error for the key, and in either case the engine is not called.
std::expected<PyRef, ErrorValue> update_record(const PyVantorExpress& self, std::string model_name, const PyRef& id,
                                               const DictArg& data, Scope scope, std::string_view label) {
  auto key = key_of(id);
  if (!key) return std::unexpected(std::move(key.error()));
  auto patch = record_of(data);
  if (!patch) return std::unexpected(std::move(patch.error()));
  // The flag before the scope is fixed at true for the three update forms; unlike `create_record`,
  // this function has no `validate` parameter to pass on. Model name, key and patch are moved away
  // in this call, so none of them may be used after it.
  auto updated = run_express(
      self, self.inner->update(std::move(model_name), std::move(*key), std::move(*patch), true, std::move(scope)),
      label);
  if (!updated) return std::unexpected(std::move(updated.error()));
  return record_dict(*updated);
}

// Shared by the three upsert forms. There is no separate id argument as in `update_record`: a
// primary key can reach the engine only as a field of `data`.
std::expected<PyRef, ErrorValue> upsert_record(const PyVantorExpress& self, std::string model_name,
                                               const DictArg& data, Scope scope, std::string_view label) {
  auto record = record_of(data);
  if (!record) return std::unexpected(std::move(record.error()));
  auto stored =
      run_express(self, self.inner->upsert(std::move(model_name), std::move(*record), true, std::move(scope)), label);
  // `stored` may be dereferenced only past this test; on failure it holds an ErrorValue and no
  // record.
  if (!stored) return std::unexpected(std::move(stored.error()));
  return record_dict(*stored);
}

// Shared by both delete forms, which pass an optional tenant id where the writes above pass a
// WriteScope. The bool needs no conversion, so the result goes back as it is. Take care when
// testing it: an expected that holds false still tests true, because the test asks whether the
// call succeeded; the answer itself is `*result`.
std::expected<bool, ErrorValue> delete_record(const PyVantorExpress& self, std::string model_name, const PyRef& id,
                                              std::optional<std::string> tenant_id, std::string_view label) {
  auto key = key_of(id);
  if (!key) return std::unexpected(std::move(key.error()));
  return run_express(self, self.inner->remove(std::move(model_name), std::move(*key), std::move(tenant_id)), label);
}

// Mirrors `delete_record`, with `restore` in place of `remove`. A change to the key or tenant
// handling of one most likely belongs in the other too.
std::expected<bool, ErrorValue> restore_record(const PyVantorExpress& self, std::string model_name, const PyRef& id,
                                               std::optional<std::string> tenant_id, std::string_view label) {
  auto key = key_of(id);
  if (!key) return std::unexpected(std::move(key.error()));
  return run_express(self, self.inner->restore(std::move(model_name), std::move(*key), std::move(tenant_id)), label);
}

// Serves the three read forms and has three outcomes: an error, Python's None when there is no row
// to return, or a dict. Forms without required fields pass an empty vector, and the form without a
// tenant passes nullopt.
std::expected<PyRef, ErrorValue> read_record(const PyVantorExpress& self, std::string model_name, const PyRef& id,
                                             std::vector<std::string> required_fields,
                                             std::optional<std::string> tenant_id, bool include_deleted,
                                             std::string_view label) {
  auto key = key_of(id);
  if (!key) return std::unexpected(std::move(key.error()));
  auto found = run_express(self,
                           self.inner->read(std::move(model_name), std::move(*key), std::move(required_fields),
                                            std::move(tenant_id), include_deleted),
                           label);
  if (!found) return std::unexpected(std::move(found.error()));
  // `found` is an expected around an optional, hence two tests: the one above catches a call that
  // failed, this one a call that succeeded without a row. `**found` is valid only after both.
  if (!*found) return PyRef::borrow(Py_None);
  return record_dict(**found);
}

// Takes options already checked by `list_options`. The tenant id travels inside them, which is why
// there is no tenant parameter here.
std::expected<PyRef, ErrorValue> list_records(const PyVantorExpress& self, std::string model_name,
                                              express::ListOptions options, std::string_view label) {
  auto rows = run_express(self, self.inner->list(std::move(model_name), std::move(options)), label);
  if (!rows) return std::unexpected(std::move(rows.error()));
  return record_list(*rows);
}


}  // namespace

// Builds the options for both list forms below and for `sync_list` of the synchronous class, so it
// sits outside the unnamed namespace and a change to its rules reaches all three methods. The
// order direction is the one argument whose refusal is returned as an error from here.
std::expected<express::ListOptions, ErrorValue> list_options(std::optional<std::vector<PyFilterCondition>> filters,
                                                             std::optional<std::string> order_by,
                                                             const std::optional<std::string>& order_dir,
                                                             std::optional<CountArg<std::int64_t>> limit,
                                                             std::optional<CountArg<std::int64_t>> offset,
                                                             std::optional<std::string> tenant_id, bool include_deleted) {
  // Read even when `order_by` is absent, so a refused direction is an error although nothing would
  // be sorted. The error carries the label "list" whichever method was called, `list_with_tenant`
  // included.
  auto descending = verided::vantor::query::read_order_direction(order_dir);
  if (!descending) return std::unexpected(engine_failure("list", descending.error()));
  express::ListOptions options;
  options.filters = native_filters(std::move(filters));
  // Descending counts only when there is a column to sort by: a direction of true without
  // `order_by` is stored as false. The test asks whether `order_by` is present, not whether it has
  // text, so an empty string counts as present.
  options.descending = order_by && *descending;
  options.order_by = std::move(order_by);
  // An absent limit or offset is passed on as absent; no default page size is filled in here.
  options.limit = limit;
  options.offset = offset;
  options.tenant_id = std::move(tenant_id);
  options.include_deleted = include_deleted;
  return options;
}

// ---- create, update, upsert

std::expected<PyRef, ErrorValue> express_create(const PyVantorExpress& self, std::string model_name, DictArg data) {
  // Validation cannot be switched off through this form; `create_scoped` is the one that takes the
  // flag.
  return create_record(self, std::move(model_name), data, true, {}, "create");
}

std::expected<PyRef, ErrorValue> express_create_with_tenant(const PyVantorExpress& self, std::string model_name,
                                                            DictArg data, std::string tenant_id) {
  // The warning has to come before the write. Python can be set to turn warnings into exceptions;
  // `warned` then holds that error and the call ends with no row created. Issued after the write,
  // the same error would hide a row that had already been stored.
  if (auto warned = warn_tenant_form("create_with_tenant", "create_scoped"); !warned)
    return std::unexpected(std::move(warned.error()));
  return create_record(self, std::move(model_name), data, true, tenant_scope(std::move(tenant_id)),
                       "create_with_tenant");
}

std::expected<PyRef, ErrorValue> express_create_scoped(const PyVantorExpress& self, std::string model_name,
                                                       DictArg data, BoolArg validate, const PyWriteScope& scope) {
  // The one create form in which the caller decides on `validate` and supplies the whole scope
  // rather than a tenant id alone.
  return create_record(self, std::move(model_name), data, validate, native_scope(scope), "create_scoped");
}

std::expected<PyRef, ErrorValue> express_update(const PyVantorExpress& self, std::string model_name, PyRef id,
                                                DictArg data) {
  return update_record(self, std::move(model_name), id, data, {}, "update");
}

std::expected<PyRef, ErrorValue> express_update_with_tenant(const PyVantorExpress& self, std::string model_name,
                                                            PyRef id, DictArg data, std::string tenant_id) {
  // Ahead of the write for the same reason as in `express_create_with_tenant`: a warning raised as
  // an error must leave the record unchanged.
  if (auto warned = warn_tenant_form("update_with_tenant", "update_scoped"); !warned)
    return std::unexpected(std::move(warned.error()));
  return update_record(self, std::move(model_name), id, data, tenant_scope(std::move(tenant_id)),
                       "update_with_tenant");
}

std::expected<PyRef, ErrorValue> express_update_scoped(const PyVantorExpress& self, std::string model_name, PyRef id,
                                                       DictArg data, const PyWriteScope& scope) {
  return update_record(self, std::move(model_name), id, data, native_scope(scope), "update_scoped");
}

std::expected<PyRef, ErrorValue> express_upsert(const PyVantorExpress& self, std::string model_name, DictArg data) {
  return upsert_record(self, std::move(model_name), data, {}, "upsert");
}

std::expected<PyRef, ErrorValue> express_upsert_with_tenant(const PyVantorExpress& self, std::string model_name,
                                                            DictArg data, std::string tenant_id) {
  if (auto warned = warn_tenant_form("upsert_with_tenant", "upsert_scoped"); !warned)
    return std::unexpected(std::move(warned.error()));
  return upsert_record(self, std::move(model_name), data, tenant_scope(std::move(tenant_id)), "upsert_with_tenant");
}

std::expected<PyRef, ErrorValue> express_upsert_scoped(const PyVantorExpress& self, std::string model_name,
                                                       DictArg data, const PyWriteScope& scope) {
  return upsert_record(self, std::move(model_name), data, native_scope(scope), "upsert_scoped");
}

// ---- delete and restore

std::expected<bool, ErrorValue> express_delete(const PyVantorExpress& self, std::string model_name, PyRef id) {
  // nullopt means no tenant id at all, which is not the same as an empty one: `delete_with_tenant`
  // called with "" hands the engine an id that is present but empty.
  return delete_record(self, std::move(model_name), id, std::nullopt, "delete");
}

std::expected<bool, ErrorValue> express_delete_with_tenant(const PyVantorExpress& self, std::string model_name,
                                                           PyRef id, std::string tenant_id) {
  // No warning is issued here or in `restore_with_tenant`, in contrast to the create, update and
  // upsert forms that take a tenant id.
  return delete_record(self, std::move(model_name), id, std::move(tenant_id), "delete_with_tenant");
}

std::expected<bool, ErrorValue> express_restore(const PyVantorExpress& self, std::string model_name, PyRef id) {
  return restore_record(self, std::move(model_name), id, std::nullopt, "restore");
}

std::expected<bool, ErrorValue> express_restore_with_tenant(const PyVantorExpress& self, std::string model_name,
                                                            PyRef id, std::string tenant_id) {
  return restore_record(self, std::move(model_name), id, std::move(tenant_id), "restore_with_tenant");
}

// ---- reads

std::expected<PyRef, ErrorValue> express_read(const PyVantorExpress& self, std::string model_name, PyRef id,
                                              BoolArg include_deleted) {
  return read_record(self, std::move(model_name), id, {}, std::nullopt, include_deleted, "read");
}

std::expected<PyRef, ErrorValue> express_read_with_tenant(const PyVantorExpress& self, std::string model_name,
                                                          PyRef id, std::string tenant_id, BoolArg include_deleted) {
  return read_record(self, std::move(model_name), id, {}, std::move(tenant_id), include_deleted, "read_with_tenant");
}

std::expected<PyRef, ErrorValue> express_read_required_fields(const PyVantorExpress& self, std::string model_name,
                                                              PyRef id, std::vector<std::string> required_fields,
                                                              std::optional<std::string> tenant_id,
                                                              BoolArg include_deleted) {
  // The one read form where the tenant may be left out. With no tenant and an empty field list it
  // makes the same engine call as `express_read`; only the label differs.
  return read_record(self, std::move(model_name), id, std::move(required_fields), std::move(tenant_id),
                     include_deleted, "read_required_fields");
}

// ---- lists and counts

std::expected<PyRef, ErrorValue> express_list(const PyVantorExpress& self, std::string model_name,
                                              std::optional<std::vector<PyFilterCondition>> filters,
                                              std::optional<std::string> order_by,
                                              std::optional<std::string> order_dir, std::optional<CountArg<std::int64_t>> limit,
                                              std::optional<CountArg<std::int64_t>> offset, BoolArg include_deleted) {
  // `order_dir` is the argument passed without a move, since `list_options` takes it by const
  // reference and only reads it.
  auto options =
      list_options(std::move(filters), std::move(order_by), order_dir, limit, offset, std::nullopt, include_deleted);
  if (!options) return std::unexpected(std::move(options.error()));
  return list_records(self, std::move(model_name), std::move(*options), "list");
}

std::expected<PyRef, ErrorValue> express_list_with_tenant(
    const PyVantorExpress& self, std::string model_name, std::string tenant_id,
    std::optional<std::vector<PyFilterCondition>> filters, std::optional<std::string> order_by,
    std::optional<std::string> order_dir, std::optional<CountArg<std::int64_t>> limit, std::optional<CountArg<std::int64_t>> offset,
    BoolArg include_deleted) {
  // `tenant_id` is a plain string, so this form cannot be called without one; moving it into the
  // options is the only difference from `express_list` apart from the label.
  auto options = list_options(std::move(filters), std::move(order_by), order_dir, limit, offset, std::move(tenant_id),
                              include_deleted);
  if (!options) return std::unexpected(std::move(options.error()));
  return list_records(self, std::move(model_name), std::move(*options), "list_with_tenant");
}

std::expected<std::int64_t, ErrorValue> express_count(const PyVantorExpress& self, std::string model_name,
                                                      std::optional<std::vector<PyFilterCondition>> filters,
                                                      BoolArg include_deleted) {
  // Counting takes no limit or offset, so the figure covers the matching rows and not a page of
  // them: with 250 matches, a list limited to 100 returns at most 100 rows while this returns 250.
  return run_express(
      self, self.inner->count(std::move(model_name), native_filters(std::move(filters)), std::nullopt, include_deleted),
      "count");
}

std::expected<std::int64_t, ErrorValue> express_count_with_tenant(
    const PyVantorExpress& self, std::string model_name, std::string tenant_id,
    std::optional<std::vector<PyFilterCondition>> filters, BoolArg include_deleted) {
  return run_express(self,
                     self.inner->count(std::move(model_name), native_filters(std::move(filters)), std::move(tenant_id),
                                       include_deleted),
                     "count_with_tenant");
}

}  // namespace verided::py::vantor
