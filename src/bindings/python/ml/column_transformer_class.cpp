// The column transformer's constructor and its two methods. A failed first fit_transform
// spends the object: its configuration is gone and a new object must be built.
#include "bindings/python/ml/column_transformer_class.hpp"

#include <fmt/format.h>

#include <cstdint>
#include <utility>

#include "bindings/python/frame/ndarray.hpp"
#include "bindings/python/ml/estimator_row.hpp"
#include "bindings/python/ml/estimator_state.hpp"
#include "bindings/python/ml/fitted_slot.hpp"
#include "bindings/python/ml/ml_errors.hpp"
#include "bindings/python/ml/py_transformer.hpp"
#include "bindings/python/ml/params_methods.hpp"
#include "core/text_forms.hpp"
#include "ml/core/parallel_map.hpp"

namespace verided::py {

namespace ml {
namespace column_transformer_ops {

namespace mlpipe = ::verided::ml::pipeline;
using ::verided::ml::core::DataSet;
using ::verided::ml::core::Matrix;

// Copies the caller's array into a matrix that the DataSet owns, so the transformers work on their
// own data and not on numpy's buffer.
DataSet column_input(const F64Array<2>& x) { return DataSet::dense(Matrix::copy_of(matrix_view(x))); }

// Consumes the result: a dense one is moved out and handed to Python, and one that expect_dense
// refuses becomes a Python error.
PyResult<F64Matrix> column_output(DataSet out) {
  auto dense = std::move(out).expect_dense();
  if (!dense) return std::unexpected(ml_error_to_pyerr(dense.error()));
  return matrix_result(std::move(*dense));
}

// The value says whether unlisted columns are passed through, and the error that the text was
// neither word. The comparison is exact, so "Drop" is refused.
PyResult<bool> parse_remainder(const std::string& remainder) {
  if (remainder == "drop") return false;
  if (remainder == "passthrough") return true;
  return std::unexpected(
      value_error(fmt::format("Unknown remainder '{}': expected 'drop' or 'passthrough'", remainder)));
}

// One (name, transformer, columns) tuple; the transformer is converted last.
PyResult<mlpipe::ColumnTransformer::Entry> column_entry(PyObject* element, bool& calls_python) {
  // The size and item calls below need a real tuple, so this check comes first, and a list of
  // three items is refused. The items fetched are borrowed references: they stay valid through
  // `element` and must not be released here.
  if (!PyTuple_Check(element))
    return std::unexpected(type_error("transformers must be list of (name, transformer, columns) tuples"));
  if (PyTuple_Size(element) != 3) return std::unexpected(type_error("Each entry must be (name, transformer, columns)"));
  Loader<std::string> name;
  if (!name.load(PyTuple_GetItem(element, 0))) return std::unexpected(pending_error());
  Loader<std::vector<std::uint64_t>> columns;
  if (!columns.load(PyTuple_GetItem(element, 2))) return std::unexpected(pending_error());
  auto extracted = extract_entry_step(PyTuple_GetItem(element, 1));
  if (!extracted) return std::unexpected(extracted.error());
  // The flag is shared by all entries and never goes back to false. With entries that give false,
  // true, false it ends true, and the whole fit then runs sequentially.
  calls_python = calls_python || extracted->calls_python;
  std::vector<std::size_t> positions(columns.value.begin(), columns.value.end());
  return mlpipe::ColumnTransformer::Entry{name.get(), std::move(extracted->transformer),
                                          mlpipe::ByIndex{std::move(positions)}};
}

// The remainder is parsed before any entry is converted, so a misspelt word is reported first. An
// error in one entry ends the construction, and no partly built object is returned.
PyResult<PyColumnTransformer> make_column_transformer(ExactList<PyRef> transformers, std::string remainder) {
  auto passthrough = parse_remainder(remainder);
  if (!passthrough) return std::unexpected(passthrough.error());
  PyColumnTransformer made;
  // The list and the remainder are kept apart from the configuration because fit_transform empties
  // the latter; the settings registered in define() read these two members and so outlive it.
  made.transformer_list = given_entries(transformers.items);
  if (!made.transformer_list) return std::unexpected(pending_error());
  made.remainder = remainder;
  std::vector<mlpipe::ColumnTransformer::Entry> entries;
  for (const PyRef& element : transformers.items) {
    auto entry = column_entry(element.get(), made.calls_python);
    if (!entry) return std::unexpected(entry.error());
    // The name must be copied before the next line moves the entry away.
    made.names.push_back(entry->name);
    entries.push_back(std::move(*entry));
  }
  // The configuration starts full and the fitted slot empty. The first fit_transform takes from
  // one and, on success, fills the other.
  made.config = std::make_unique<core::PoisonMutex<std::optional<mlpipe::ColumnTransformer>>>(
      mlpipe::ColumnTransformer(std::move(entries), *passthrough, -1));
  made.fitted = std::make_unique<core::PoisonMutex<std::optional<mlpipe::FittedColumnTransformer>>>();
  return made;
}

// The target, when given, reaches the transformers that learn from it (SelectKBest). NaN
// reaches the entries, each of which takes it (an imputer) or refuses it.
PyResult<F64Matrix> column_fit_transform(const PyColumnTransformer& self, const F64ArrayWithNan<2>& x,
                                         std::optional<F64Array<1>> y) {
  // This check stands before the configuration is taken, so a y of the wrong length, say 4 values
  // for 5 rows, does not spend the object and the call can be repeated with the right one.
  if (y && y->shape(0) != x.shape(0))
    return std::unexpected(ml_error_to_pyerr(lib::MlError::shape_mismatch(
        fmt::format("X has {} samples", x.shape(0)), fmt::format("y has {} samples", y->shape(0)))));
  // The lock is held only for the move, not for the fit. A second caller, even a concurrent one,
  // finds the slot empty and gets the "already fitted" error. The reset is needed because an
  // optional that has been moved from still counts as holding a value.
  auto taken = self.config->with([](std::optional<mlpipe::ColumnTransformer>& slot) {
    auto out = std::move(slot);
    slot.reset();
    return out;
  });
  if (!taken) return std::unexpected(runtime_error(kPoisoned));
  if (!*taken) return std::unexpected(runtime_error("ColumnTransformer already fitted -- create a new one"));
  const DataSet data = column_input(x);
  std::optional<lib::VectorView> target;
  if (y) target = vector_view(*y);
  // The sequential scope is destroyed only after the returned expression has been evaluated, so it
  // covers the entire fit.
  auto joined = [&] {
    if (!self.calls_python) return (*taken)->fit_transform(data, target);
    // Entries of a registered class call Python, which only this thread may enter.
    ::verided::ml::core::SequentialScope sequential;
    return (*taken)->fit_transform(data, target);
  }();
  if (!joined) return std::unexpected(ml_error_to_pyerr(joined.error()));
  // The output is converted before the fitted transformer is stored, so when this conversion fails
  // the object does not become fitted.
  auto out = column_output(std::move(joined->second));
  if (!out) return std::unexpected(out.error());
  auto stored = self.fitted->with(
      [&](std::optional<mlpipe::FittedColumnTransformer>& slot) { slot = std::move(joined->first); });
  if (!stored) return std::unexpected(runtime_error(kPoisoned));
  return out;
}

// The transform runs inside the mutex, so calls on one object take turns. There are two layers of
// result: the outer one fails when the mutex is poisoned, and the inner one carries the not-fitted
// or library error, or the matrix.
PyResult<F64Matrix> column_transform(const PyColumnTransformer& self, const F64ArrayWithNan<2>& x) {
  auto done = self.fitted->with([&](std::optional<mlpipe::FittedColumnTransformer>& slot) -> PyResult<F64Matrix> {
    if (!slot) return std::unexpected(runtime_error("ColumnTransformer is not fitted yet"));
    auto out = slot->transform(column_input(x));
    if (!out) return std::unexpected(ml_error_to_pyerr(out.error()));
    return column_output(std::move(*out));
  });
  if (!done) return std::unexpected(runtime_error(kPoisoned));
  return std::move(*done);
}

// Only the entries' names are shown. The state comes from the fitted slot and not from the
// configuration, so an object whose first fit failed still reads "unfitted".
PyResult<std::string> column_repr(const PyColumnTransformer& self) {
  auto fitted = self.fitted->with([](std::optional<mlpipe::FittedColumnTransformer>& slot) { return slot.has_value(); });
  if (!fitted) return std::unexpected(runtime_error(kPoisoned));
  return fmt::format("ColumnTransformer(steps={}, {})", ::verided::core::text_forms::string_list_debug(self.names),
                     *fitted ? "fitted" : "unfitted");
}

constexpr const char kColumnTransformerDoc[] =
    "Apply different transformers to different column subsets.\n"
    "\n"
    "Args:\n"
    "    transformers: List of (name, transformer, columns) tuples.\n"
    "        columns is a list of column indices (ints).\n"
    "    remainder: \"drop\" (default) or \"passthrough\".";

}  // namespace column_transformer_ops
}  // namespace ml

// The class definition is a named variable because two helpers work on it in turn:
// with_kept_settings registers the constructor with the two members that hold its arguments, and
// set_params_method finishes the definition and returns it. The member pointers follow the order
// of the constructor's arguments.
ClassDef<ml::PyColumnTransformer> PyClass<ml::PyColumnTransformer>::define() {
  using namespace ml::column_transformer_ops;  // NOLINT: scoped to this definition
  using ml::PyColumnTransformer;
  ClassDef<PyColumnTransformer> def("verided.ml.ColumnTransformer", kColumnTransformerDoc);
  ml::form::with_kept_settings<&make_column_transformer, &PyColumnTransformer::transformer_list,
                               &PyColumnTransformer::remainder>(def, {"transformers", arg("remainder", "drop")})
      .text_signature("ColumnTransformer(transformers, remainder=\"drop\")")
      .method<&column_fit_transform>("fit_transform", "", {"x", arg("y", none)})
      .method<&column_transform>("transform", "", {"x"})
      .repr<&column_repr>();
  return ml::form::set_params_method(def);
}

}  // namespace verided::py
