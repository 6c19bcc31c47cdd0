// VantorTransaction data methods: create, upsert, read_one, list, count, update, delete and
// compare-and-set on the transaction's pinned connection, and their awaitable twins. Each
// method converts its arguments under the interpreter lock (model looked up among those
// the engine had when the transaction began, then key and record) into one `TxOp`; the
// blocking form runs it at once, the twin hands it to `asyncio.to_thread` as a one-shot
// call that keeps the caller clearance of the call. Running an `TxOp` goes through
// `on_open_transaction`, which refuses a finished transaction before any statement.
#include <memory>
#include <string>
#include <utility>

#include "bindings/python/frame/deferred_call.hpp"
#include "bindings/python/frame/count_arg.hpp"
#include "bindings/python/frame/dict_builder.hpp"
#include "bindings/python/vantor/vantor_express.hpp"
#include "bindings/python/vantor/vantor_transaction.hpp"
#include "vantor/classification/clearance.hpp"
#include "vantor/query/read_statements.hpp"

namespace verided::py::vantor {

namespace connection = verided::vantor::connection;
using verided::vantor::model::ModelDefinition;

namespace {

// One converted operation: runs on the transaction and converts its result (the
// interpreter lock held); null with the error pending on failure.
using TxOp = std::move_only_function<PyRef(const PyVantorTransaction&)>;

// Runs `make(tx)` on the open transaction with the operation label's mapping; a finished
// transaction is refused without touching the database.
template <class Make>
auto on_open_transaction(const PyVantorTransaction& self, std::string_view label, Make make)
    -> decltype(call_engine(self.runtime, make(std::declval<connection::VantorTransaction&>()), label,
                            Label::Operation)) {
  // Waits for the mutex with the interpreter lock released. A thread inside an operation may need
  // the interpreter lock to finish, so waiting here while holding it could leave the two threads
  // blocked on each other. The mutex stays held until this function returns, which keeps a second
  // operation off the pinned connection until this one has its result.
  auto lock = lock_releasing_gil(self.state->mu);
  // A null `tx` is how a finished transaction shows. The test is made under the mutex, so no other
  // operation that takes it can end the transaction between the test and the use below. The return
  // type is spelled out in the signature because this `std::unexpected` has to convert to the type
  // `call_engine` gives.
  if (!self.state->tx) return std::unexpected(runtime_error(std::string(kTransactionFinished)));
  // The framework operation reads the clearance when it is made, so the calling context's
  // clearance is in the slot before `make` runs, not only around the bridge.
  ContextClearanceScope clearance;
  // `make` runs while the arguments are evaluated, so the framework operation is created under
  // both the mutex and the clearance scope. Both locals are destroyed only after the result has
  // been built.
  return call_engine(self.runtime, make(*self.state->tx), label, Label::Operation);
}

// The first model of exactly this name, else NotFound mapped with the label.
std::expected<ModelDefinition, ErrorValue> model_named(const PyVantorTransaction& self, const std::string& name,
                                                       std::string_view label) {
  // Returns a copy, so the converted operation owns its model and does not point into
  // `self.models`. That matters for an awaitable twin, which may run after the Python object is
  // gone.
  for (const ModelDefinition& model : self.models)
    if (model.name == name) return model;
  // The error is returned here and raised by the run functions. An unknown name such as "Foo"
  // gives "model not registered: Foo" at the call itself, for the `_async` twin too, before any
  // awaitable exists.
  return std::unexpected(
      vantor_error_to_pyerr_with_op(label, verided::vantor::VantorError::NotFound{"model not registered: " + name}));
}

// Shared by update and delete, so both answer with the same two keys. It builds a Python object
// and therefore needs the interpreter lock.
PyRef write_outcome_dict(const connection::WriteOutcome& outcome) {
  return DictBuilder().add("outcome", outcome.name()).add("rows_affected", outcome.rows_affected).finish();
}

// The two revision keys are present only when the change was applied. Python code has to look at
// "outcome" first, because with any other kind a lookup of "previous_revision" finds no such key.
PyRef cas_outcome_dict(const connection::CasOutcome& outcome) {
  DictBuilder dict;
  dict.add("outcome", outcome.name());
  if (outcome.kind == connection::CasOutcome::Kind::AppliedPendingCommit)
    dict.add("previous_revision", outcome.previous_revision).add("next_revision", outcome.next_revision);
  return dict.finish();
}

// ---- the operations, converted

std::expected<TxOp, ErrorValue> create_op(const PyVantorTransaction& self, std::string model_name, const DictArg& data,
                                        TenantArg tenant, bool upsert) {
  // Both values are string literals, which live as long as the program, so the lambda below can
  // capture the bare pointer even when it runs much later on another thread.
  const char* label = upsert ? "upsert" : "create";
  auto model = model_named(self, model_name, label);
  if (!model) return std::unexpected(std::move(model.error()));
  // The dict is read now and the operation keeps only the converted record. A twin awaited later
  // does not go back to the caller's dict.
  auto record = record_of(data);
  if (!record) return std::unexpected(std::move(record.error()));
  // The operation owns its inputs and is `mutable` because its body moves them into the framework
  // call. It can therefore do its work only once; a second run would pass on moved-from values.
  return TxOp([label, upsert, model = std::move(*model), record = std::move(*record),
             tenant = std::move(tenant)](const PyVantorTransaction& tx) mutable {
    // Starts out as success. Upsert assigns its result directly, while create yields a value that
    // is dropped, with only its error carried over, so Python sees the same kind of result from
    // both.
    std::expected<void, ErrorValue> done;
    if (upsert)
      done = on_open_transaction(tx, label, [&](connection::VantorTransaction& t) {
        return t.upsert(std::move(model), std::move(record), std::move(tenant));
      });
    else if (auto created = on_open_transaction(tx, label, [&](connection::VantorTransaction& t) {
               return t.create(std::move(model), std::move(record), std::move(tenant));
             });
             !created)
      done = std::unexpected(std::move(created.error()));
    return to_py(std::move(done));
  });
}

// The model is looked up before the key is converted, so a call with both an unknown model and a
// bad id reports the model. Neither failure reaches the transaction.
std::expected<TxOp, ErrorValue> read_one_op(const PyVantorTransaction& self, std::string model_name, const PyRef& id,
                                          TenantArg tenant, bool for_update) {
  auto model = model_named(self, model_name, "read_one");
  if (!model) return std::unexpected(std::move(model.error()));
  auto key = key_of(id);
  if (!key) return std::unexpected(std::move(key.error()));
  return TxOp([model = std::move(*model), key = std::move(*key), tenant = std::move(tenant),
             for_update](const PyVantorTransaction& tx) mutable {
    auto found = on_open_transaction(tx, "read_one", [&](connection::VantorTransaction& t) {
      return t.read_one(std::move(model), std::move(key), std::move(tenant), for_update);
    });
    if (!found) return raised(std::move(found.error()));
    // The result has two layers: the outer one tells failure from success, the inner one tells
    // whether a record was found. A missing record is `None` in Python, not an exception, and only
    // past this test may `**found` strip both layers.
    if (!*found) return PyRef::borrow(Py_None);
    return to_py(record_dict(**found));
  });
}

// The options arrive already converted, so the model lookup is the only step here that can fail.
std::expected<TxOp, ErrorValue> list_op(const PyVantorTransaction& self, std::string model_name,
                                      connection::ListOptions options, TenantArg tenant) {
  auto model = model_named(self, model_name, "list");
  if (!model) return std::unexpected(std::move(model.error()));
  return TxOp([model = std::move(*model), options = std::move(options),
             tenant = std::move(tenant)](const PyVantorTransaction& tx) mutable {
    auto rows = on_open_transaction(tx, "list", [&](connection::VantorTransaction& t) {
      return t.list(std::move(model), std::move(options), std::move(tenant));
    });
    if (!rows) return raised(std::move(rows.error()));
    return to_py(record_list(*rows));
  });
}

std::expected<TxOp, ErrorValue> count_op(const PyVantorTransaction& self, std::string model_name,
                                       std::vector<verided::vantor::query::FilterCondition> conditions, bool include_deleted,
                                       TenantArg tenant) {
  auto model = model_named(self, model_name, "count");
  if (!model) return std::unexpected(std::move(model.error()));
  return TxOp([model = std::move(*model), conditions = std::move(conditions), include_deleted,
             tenant = std::move(tenant)](const PyVantorTransaction& tx) mutable {
    // The whole expected value goes to `to_py`, which handles the count and the error alike, so
    // this operation needs no error branch of its own.
    return to_py(on_open_transaction(tx, "count", [&](connection::VantorTransaction& t) {
      return t.count(std::move(model), std::move(conditions), include_deleted, std::move(tenant));
    }));
  });
}

// Converts in a fixed order, model, then key, then patch, and stops at the first failure. An
// operation exists only when all three are good, so the lambda needs no checks on its inputs.
std::expected<TxOp, ErrorValue> update_op(const PyVantorTransaction& self, std::string model_name, const PyRef& id,
                                        const DictArg& data, TenantArg tenant) {
  auto model = model_named(self, model_name, "update");
  if (!model) return std::unexpected(std::move(model.error()));
  auto key = key_of(id);
  if (!key) return std::unexpected(std::move(key.error()));
  auto patch = record_of(data);
  if (!patch) return std::unexpected(std::move(patch.error()));
  return TxOp([model = std::move(*model), key = std::move(*key), patch = std::move(*patch),
             tenant = std::move(tenant)](const PyVantorTransaction& tx) mutable {
    auto outcome = on_open_transaction(tx, "update", [&](connection::VantorTransaction& t) {
      return t.update(std::move(model), std::move(key), std::move(patch), std::move(tenant));
    });
    if (!outcome) return raised(std::move(outcome.error()));
    return write_outcome_dict(*outcome);
  });
}

std::expected<TxOp, ErrorValue> delete_op(const PyVantorTransaction& self, std::string model_name, const PyRef& id,
                                        TenantArg tenant) {
  auto model = model_named(self, model_name, "delete");
  if (!model) return std::unexpected(std::move(model.error()));
  auto key = key_of(id);
  if (!key) return std::unexpected(std::move(key.error()));
  return TxOp([model = std::move(*model), key = std::move(*key),
             tenant = std::move(tenant)](const PyVantorTransaction& tx) mutable {
    auto outcome = on_open_transaction(tx, "delete", [&](connection::VantorTransaction& t) {
      // The framework call is named `remove`, `delete` being a reserved word in C++, while errors
      // carry the label "delete" to match the Python method.
      return t.remove(std::move(model), std::move(key), std::move(tenant));
    });
    if (!outcome) return raised(std::move(outcome.error()));
    return write_outcome_dict(*outcome);
  });
}

// A compare-and-set that was not applied is not an error on this path. Only a failed engine call
// raises; the other outcomes come back as a dict, so the caller has to inspect "outcome" to learn
// whether the write took effect.
std::expected<TxOp, ErrorValue> compare_and_set_op(const PyVantorTransaction& self, std::string model_name,
                                                 const PyRef& id, const DictArg& data, std::string revision_column,
                                                 std::int64_t expected_revision, TenantArg tenant) {
  auto model = model_named(self, model_name, "compare_and_set");
  if (!model) return std::unexpected(std::move(model.error()));
  auto key = key_of(id);
  if (!key) return std::unexpected(std::move(key.error()));
  auto patch = record_of(data);
  if (!patch) return std::unexpected(std::move(patch.error()));
  return TxOp([model = std::move(*model), key = std::move(*key), patch = std::move(*patch),
             revision_column = std::move(revision_column), expected_revision,
             tenant = std::move(tenant)](const PyVantorTransaction& tx) mutable {
    auto outcome = on_open_transaction(tx, "compare_and_set", [&](connection::VantorTransaction& t) {
      return t.compare_and_set(std::move(model), std::move(key), std::move(patch), std::move(revision_column),
                               expected_revision, std::move(tenant));
    });
    if (!outcome) return raised(std::move(outcome.error()));
    return cas_outcome_dict(*outcome);
  });
}

std::expected<connection::ListOptions, ErrorValue> list_options_of(
    std::optional<std::vector<PyFilterCondition>> filters, std::optional<std::string> order_by,
    const std::optional<std::string>& order_dir, std::optional<CountArg<std::int64_t>> limit, std::optional<CountArg<std::int64_t>> offset,
    bool include_deleted, bool for_update) {
  // The direction is read even when no `order_by` was given, so an invalid one is refused in
  // either case instead of being silently ignored.
  auto descending = verided::vantor::query::read_order_direction(order_dir);
  if (!descending) return std::unexpected(engine_failure("list", descending.error()));
  connection::ListOptions options;
  // When there are no filters to convert, the conditions become an empty vector, so the options
  // always hold a list.
  options.conditions = native_filters(std::move(filters)).value_or(std::vector<verided::vantor::query::FilterCondition>{});
  // A direction counts only together with a column. With `order_by` "name" and a descending
  // direction this is true; with the same direction and no `order_by` it is false.
  options.descending = order_by && *descending;
  options.order_by = std::move(order_by);
  options.limit = limit;
  options.offset = offset;
  options.include_deleted = include_deleted;
  options.for_update = for_update;
  return options;
}

// ---- blocking and awaited runs of a converted operation

// Runs the operation now, with the caller clearance of the calling context.
PyRef run_now(const PyVantorTransaction& self, std::expected<TxOp, ErrorValue> op) {
  // A conversion error becomes the pending Python exception here, before the transaction's mutex
  // is touched.
  if (!op) return raised(std::move(op.error()));
  return (*op)(self);
}

// The one-shot call behind an awaitable twin: the transaction's shares, the operation and
// the caller clearance of the call, which wins over whatever context later runs it.
class DeferredTransactionOp {
 public:
  // Holds its own share of the runtime and of the state, so the call still works if the Python
  // transaction object is released before the await. The state is shared, not copied: if the
  // transaction is committed in between, the deferred call finds the empty pointer and raises the
  // finished error. A waiting call also keeps an open transaction alive.
  DeferredTransactionOp(const PyVantorTransaction& self, TxOp op, std::string label)
      : tx_{self.runtime.share(), self.state, self.models}, op_(std::move(op)), label_(std::move(label)) {
    // The scope puts the calling context's clearance in the slot that the next line reads, so it
    // has to come first. It ends with the constructor; only the stored verdict lasts until the
    // run.
    ContextClearanceScope clearance;
    verdict_ = verided::vantor::classification::current_caller_clearance();
  }

  PyRef run() {
    // Taking the operation empties the slot, so a second run gets nothing and is refused instead
    // of reusing inputs already moved away. For the label "create" the message begins
    // "create_async coroutine was awaited more than once".
    std::optional<TxOp> op = op_.take();
    if (!op) return raised(runtime_error(label_ + "_async coroutine was awaited more than once"));
    // Must stay in scope for the whole call, because `on_open_transaction` sets up the context's
    // clearance again further down and does so beneath this fixed verdict.
    async::ClearanceVerdictScope fixed(verdict_);
    return (*op)(tx_);
  }

 private:
  PyVantorTransaction tx_;
  OnceSlot<TxOp> op_;
  std::string label_;
  // Set in the constructor body, not in the initializer list, since it can be read only once the
  // clearance scope is open.
  async::ClearanceVerdict verdict_;
};

// A failed conversion raises at once and gives no awaitable, so the caller sees the error without
// awaiting. Otherwise the awaitable takes ownership of the deferred call.
PyRef run_later(const PyVantorTransaction& self, std::expected<TxOp, ErrorValue> op, std::string label) {
  if (!op) return raised(std::move(op.error()));
  return to_thread_awaitable(std::make_unique<DeferredTransactionOp>(self, std::move(*op), std::move(label)));
}

// Blocking form (`awaited` false) or awaitable twin of one converted operation.
PyRef run_in_form(const PyVantorTransaction& self, std::expected<TxOp, ErrorValue> op, bool awaited,
               const char* label) {
  // The label serves only the awaited form's message about a repeated await. Engine errors use the
  // label held by the operation itself, so the two have to be kept the same.
  return awaited ? run_later(self, std::move(op), label) : run_now(self, std::move(op));
}

}  // namespace

// `Awaited` affects only how the finished operation is run; the conversion is the same code in
// both forms. The arguments need to live only until the operation is built, which is why the
// builders can take `data` and `id` by reference.
template <bool Awaited>
PyRef tx_create(const PyVantorTransaction& self, std::string model_name, DictArg data, TenantArg tenant_id) {
  return run_in_form(self, create_op(self, std::move(model_name), data, std::move(tenant_id), false), Awaited, "create");
}

template <bool Awaited>
PyRef tx_upsert(const PyVantorTransaction& self, std::string model_name, DictArg data, TenantArg tenant_id) {
  return run_in_form(self, create_op(self, std::move(model_name), data, std::move(tenant_id), true), Awaited, "upsert");
}

template <bool Awaited>
PyRef tx_read_one(const PyVantorTransaction& self, std::string model_name, PyRef id, TenantArg tenant_id,
                  BoolArg for_update) {
  return run_in_form(self, read_one_op(self, std::move(model_name), id, std::move(tenant_id), for_update), Awaited,
                  "read_one");
}

template <bool Awaited>
PyRef tx_list(const PyVantorTransaction& self, std::string model_name,
              std::optional<std::vector<PyFilterCondition>> filters, std::optional<std::string> order_by,
              std::optional<std::string> order_dir, std::optional<CountArg<std::int64_t>> limit,
              std::optional<CountArg<std::int64_t>> offset, BoolArg include_deleted, TenantArg tenant_id, BoolArg for_update) {
  // Options come before the model lookup, so a call with both a bad sort direction and an unknown
  // model reports the direction.
  auto options = list_options_of(std::move(filters), std::move(order_by), order_dir, limit, offset, include_deleted,
                                 for_update);
  if (!options) return raised(std::move(options.error()));
  return run_in_form(self, list_op(self, std::move(model_name), std::move(*options), std::move(tenant_id)), Awaited,
                  "list");
}

template <bool Awaited>
PyRef tx_count(const PyVantorTransaction& self, std::string model_name,
               std::optional<std::vector<PyFilterCondition>> filters, BoolArg include_deleted, TenantArg tenant_id) {
  auto conditions = native_filters(std::move(filters)).value_or(std::vector<verided::vantor::query::FilterCondition>{});
  return run_in_form(self, count_op(self, std::move(model_name), std::move(conditions), include_deleted,
                                 std::move(tenant_id)),
                  Awaited, "count");
}

template <bool Awaited>
PyRef tx_update(const PyVantorTransaction& self, std::string model_name, PyRef id, DictArg data, TenantArg tenant_id) {
  return run_in_form(self, update_op(self, std::move(model_name), id, data, std::move(tenant_id)), Awaited, "update");
}

template <bool Awaited>
PyRef tx_delete(const PyVantorTransaction& self, std::string model_name, PyRef id, TenantArg tenant_id) {
  return run_in_form(self, delete_op(self, std::move(model_name), id, std::move(tenant_id)), Awaited, "delete");
}

template <bool Awaited>
PyRef tx_compare_and_set(const PyVantorTransaction& self, std::string model_name, PyRef id, DictArg data,
                         std::string revision_column, std::int64_t expected_revision, TenantArg tenant_id) {
  return run_in_form(self,
                  compare_and_set_op(self, std::move(model_name), id, data, std::move(revision_column),
                                     expected_revision, std::move(tenant_id)),
                  Awaited, "compare_and_set");
}


// Each method in its blocking form (false) and as its awaitable twin (true).
#define VERIDED_BOTH_FORMS(F, ...)             \
  template PyRef F<false>(__VA_ARGS__); \
  template PyRef F<true>(__VA_ARGS__);
// The header only declares these templates and their bodies are in this source file, so other
// sources can link to them only through these explicit instantiations. Parameter types must match
// the declarations exactly, and a new operation needs its own entry. The macro is variadic because
// the parameter lists contain commas.
VERIDED_BOTH_FORMS(tx_create, const PyVantorTransaction&, std::string, DictArg, TenantArg)
VERIDED_BOTH_FORMS(tx_upsert, const PyVantorTransaction&, std::string, DictArg, TenantArg)
VERIDED_BOTH_FORMS(tx_read_one, const PyVantorTransaction&, std::string, PyRef, TenantArg, BoolArg)
VERIDED_BOTH_FORMS(tx_list, const PyVantorTransaction&, std::string, std::optional<std::vector<PyFilterCondition>>,
                   std::optional<std::string>, std::optional<std::string>, std::optional<CountArg<std::int64_t>>,
                   std::optional<CountArg<std::int64_t>>, BoolArg, TenantArg, BoolArg)
VERIDED_BOTH_FORMS(tx_count, const PyVantorTransaction&, std::string, std::optional<std::vector<PyFilterCondition>>,
                   BoolArg, TenantArg)
VERIDED_BOTH_FORMS(tx_update, const PyVantorTransaction&, std::string, PyRef, DictArg, TenantArg)
VERIDED_BOTH_FORMS(tx_delete, const PyVantorTransaction&, std::string, PyRef, TenantArg)
VERIDED_BOTH_FORMS(tx_compare_and_set, const PyVantorTransaction&, std::string, PyRef, DictArg, std::string,
                   std::int64_t, TenantArg)
#undef VERIDED_BOTH_FORMS

}  // namespace verided::py::vantor
