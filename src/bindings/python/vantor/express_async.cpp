// VantorExpress awaitable forms. Each converts its arguments at once, on the calling
// thread, moves them into a once-only slot and returns `asyncio.to_thread` of a deferred
// call holding that slot, the express value and a share of the runtime; so the object may
// go before the await. When awaited, the call runs on an executor thread in a copy of the
// awaiting task's context, and `run_on_engine` installs that context's clearance for the
// operation: every form reads with the caller's clearance, never with whatever clearance
// an earlier job left in the worker thread's slot. `read_required_fields_async` also fixes
// the clearance verdict at the call, so a context changed before the await does not move it.
#include <memory>
#include <utility>

#include "bindings/python/frame/deferred_call.hpp"
#include "bindings/python/frame/count_arg.hpp"
#include "bindings/python/frame/value_convert.hpp"
#include "bindings/python/vantor/express_methods.hpp"
#include "vantor/classification/clearance.hpp"

namespace verided::py::vantor {

namespace {

namespace express = verided::vantor::express;

// The deferred call of one awaitable: `body(express, inputs)` runs once, on the first
// call; every later call raises `consumed`.
template <class Inputs, class Body>
class DeferredExpressCall {
 public:
  DeferredExpressCall(const PyVantorExpress& self, Inputs inputs, const char* consumed, Body body)
      : express_{self.runtime.share(), self.inner}, inputs_(std::move(inputs)), consumed_(consumed),
        body_(std::move(body)) {}

  PyRef run() {
    std::optional<Inputs> taken = inputs_.take();
    if (!taken) {
      runtime_error(consumed_).raise();
      return PyRef();
    }
    return body_(express_, std::move(*taken));
  }

 private:
  PyVantorExpress express_;
  OnceSlot<Inputs> inputs_;
  const char* consumed_;
  Body body_;
};

template <class Inputs, class Body>
PyRef defer(const PyVantorExpress& self, Inputs inputs, const char* consumed, Body body) {
  return to_thread_awaitable(
      std::make_unique<DeferredExpressCall<Inputs, Body>>(self, std::move(inputs), consumed, std::move(body)));
}

struct RecordInputs {
  std::string model;
  core::ValueMap record;
};

struct KeyInputs {
  std::string model;
  core::Value key;
  core::ValueMap patch;  // update only
};

struct RequiredReadInputs {
  std::string model;
  core::Value key;
  std::vector<std::string> required_fields;
  std::optional<std::string> tenant_id;
  bool include_deleted = false;
  verided::vantor::classification::ClearanceVerdict verdict;
};

struct ListInputs {
  std::string model;
  express::ListOptions options;
};

struct CountInputs {
  std::string model;
  std::optional<std::vector<verided::vantor::query::FilterCondition>> filters;
};

struct BulkInputs {
  std::string model;
  std::vector<core::ValueMap> records;
};

PyRef record_or_error(std::expected<core::ValueMap, ErrorValue> done) {
  if (!done) return raised(std::move(done.error()));
  return to_py(record_dict(*done));
}

}  // namespace

PyRef create_async(const PyVantorExpress& self, std::string model_name, DictArg data) {
  auto record = record_of(data);
  if (!record) return raised(std::move(record.error()));
  return defer(self, RecordInputs{std::move(model_name), std::move(*record)},
               "create_async coroutine was awaited more than once",
               [](const PyVantorExpress& ex, RecordInputs in) {
                 return record_or_error(run_on_engine(ex, ex.inner->create(std::move(in.model), std::move(in.record)),
                                                      "create"));
               });
}

PyRef read_async(const PyVantorExpress& self, std::string model_name, PyRef id) {
  auto key = key_of(id);
  if (!key) return raised(std::move(key.error()));
  return defer(self, KeyInputs{std::move(model_name), std::move(*key), {}},
               "read_async coroutine was awaited more than once", [](const PyVantorExpress& ex, KeyInputs in) {
                 auto found = run_on_engine(ex, ex.inner->read(std::move(in.model), std::move(in.key)), "read");
                 if (!found) return raised(std::move(found.error()));
                 if (!*found) return PyRef::borrow(Py_None);
                 return to_py(record_dict(**found));
               });
}

PyRef read_required_fields_async(const PyVantorExpress& self, std::string model_name, PyRef id,
                                 std::vector<std::string> required_fields, std::optional<std::string> tenant_id,
                                 BoolArg include_deleted) {
  RequiredReadInputs inputs{std::move(model_name), {}, std::move(required_fields), std::move(tenant_id),
                            include_deleted, {}};
  {
    ContextClearanceScope clearance;
    auto key = key_of(id);
    if (!key) return raised(std::move(key.error()));
    inputs.key = std::move(*key);
    inputs.verdict = verided::vantor::classification::current_caller_clearance();
  }
  return defer(self, std::move(inputs), "required read already consumed",
               [](const PyVantorExpress& ex, RequiredReadInputs in) {
                 std::optional<core::ValueMap> record;
                 {
                   // The verdict captured at the call wins over the context's clearance.
                   async::ClearanceVerdictScope fixed(in.verdict);
                   auto found = run_on_engine(ex,
                                              ex.inner->read(std::move(in.model), std::move(in.key),
                                                             std::move(in.required_fields), std::move(in.tenant_id),
                                                             in.include_deleted),
                                              "read_required_fields_async");
                   if (!found) return raised(std::move(found.error()));
                   record = std::move(*found);
                 }
                 if (!record) return PyRef::borrow(Py_None);
                 return to_py(record_dict(*record));
               });
}

PyRef update_async(const PyVantorExpress& self, std::string model_name, PyRef id, DictArg data) {
  auto key = key_of(id);
  if (!key) return raised(std::move(key.error()));
  auto patch = record_of(data);
  if (!patch) return raised(std::move(patch.error()));
  return defer(self, KeyInputs{std::move(model_name), std::move(*key), std::move(*patch)},
               "update_async coroutine was awaited more than once", [](const PyVantorExpress& ex, KeyInputs in) {
                 return record_or_error(run_on_engine(
                     ex, ex.inner->update(std::move(in.model), std::move(in.key), std::move(in.patch), true, {}),
                     "update"));
               });
}

PyRef delete_async(const PyVantorExpress& self, std::string model_name, PyRef id) {
  auto key = key_of(id);
  if (!key) return raised(std::move(key.error()));
  return defer(self, KeyInputs{std::move(model_name), std::move(*key), {}},
               "delete_async coroutine was awaited more than once", [](const PyVantorExpress& ex, KeyInputs in) {
                 return to_py(run_on_engine(ex, ex.inner->remove(std::move(in.model), std::move(in.key), std::nullopt),
                                            "delete"));
               });
}

PyRef list_async(const PyVantorExpress& self, std::string model_name, std::optional<FilterList> filters,
                 std::optional<std::string> order_by, std::optional<std::string> order_dir,
                 std::optional<CountArg<std::int64_t>> limit, std::optional<CountArg<std::int64_t>> offset) {
  auto options = list_options(std::move(filters), std::move(order_by), order_dir, limit, offset, std::nullopt, false);
  if (!options) return raised(std::move(options.error()));
  ListInputs inputs{std::move(model_name), std::move(*options)};
  return defer(self, std::move(inputs), "list_async coroutine was awaited more than once",
               [](const PyVantorExpress& ex, ListInputs in) {
                 auto rows = run_on_engine(ex, ex.inner->list(std::move(in.model), std::move(in.options)), "list");
                 if (!rows) return raised(std::move(rows.error()));
                 return to_py(record_list(*rows));
               });
}

PyRef count_async(const PyVantorExpress& self, std::string model_name, std::optional<FilterList> filters) {
  return defer(self, CountInputs{std::move(model_name), native_filters(std::move(filters))},
               "count_async coroutine was awaited more than once", [](const PyVantorExpress& ex, CountInputs in) {
                 return to_py(run_on_engine(
                     ex, ex.inner->count(std::move(in.model), std::move(in.filters), std::nullopt, false), "count"));
               });
}

PyRef upsert_async(const PyVantorExpress& self, std::string model_name, DictArg data) {
  auto record = record_of(data);
  if (!record) return raised(std::move(record.error()));
  return defer(self, RecordInputs{std::move(model_name), std::move(*record)},
               "upsert_async coroutine was awaited more than once", [](const PyVantorExpress& ex, RecordInputs in) {
                 return record_or_error(run_on_engine(
                     ex, ex.inner->upsert(std::move(in.model), std::move(in.record), true, {}), "upsert"));
               });
}

PyRef bulk_create_async(const PyVantorExpress& self, std::string model_name, ListRef items) {
  auto records = records_of(items, "bulk_create items must be dicts");
  if (!records) return raised(std::move(records.error()));
  return defer(self, BulkInputs{std::move(model_name), std::move(*records)},
               "bulk_create_async coroutine was awaited more than once", [](const PyVantorExpress& ex, BulkInputs in) {
                 return to_py(run_on_engine(
                     ex, ex.inner->bulk_create(std::move(in.model), std::move(in.records), true, {}), "bulk_create"));
               });
}

}  // namespace verided::py::vantor
