/*
 * Lets a Python callable serve as a native task delegate, and gives Python the result classes of
 * delegated and research work. A task's inputs are written as JSON text, the callable gets the
 * task id and that text under the interpreter lock, and the JSON string it answers with is read
 * into a native result. A failure on the way comes back as an error text, not as an exception. The
 * callable's reference is dropped under the lock too, or left alone once the interpreter is
 * exiting.
 */
#include "bindings/python/orchestration/delegate.hpp"

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "bindings/python/frame/amount_arg.hpp"
#include "bindings/python/frame/bool_arg.hpp"
#include "bindings/python/frame/dict_arg.hpp"
#include "bindings/python/frame/json_values.hpp"
#include "bindings/python/frame/gil.hpp"
#include "bindings/python/frame/py_calls.hpp"
#include "bindings/python/orchestration/arg_forms.hpp"
#include "bindings/python/pellix/py_json.hpp"
#include "core/json/reader.hpp"
#include "core/json/writer.hpp"
#include "core/text_forms.hpp"

namespace verided::py::orchestration {

namespace agents = ::verided::pellix::agents;
using core::json::Json;
using core::json::JsonObject;

namespace delegate_ops {
namespace {

// The length is passed explicitly, so the text needs no terminator and may contain a zero byte.
// The bytes must be UTF-8; if they are not, the result is empty and a Python error is pending.
PyRef delegate_text_object(std::string_view text) {
  return PyRef::steal(PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size())));
}

// The callable's answer, or the failure text of its protocol step.
Result<agents::DelegateResult, std::string> call_python_delegate(PyObject* callable, const std::string& task_id,
                                                                 const std::string& inputs_json) {
  // Declared before the references below so that it is destroyed after them: they have to give up
  // their objects while the lock is still held.
  GilAcquire gil;
  PyRef id = delegate_text_object(task_id);
  // Each step runs only if the one before produced an object, so the first failure skips the rest
  // and its Python error stays pending for the one check on answer.
  PyRef inputs = id ? delegate_text_object(inputs_json) : PyRef();
  PyRef args = inputs ? PyRef::steal(PyTuple_Pack(2, id.get(), inputs.get())) : PyRef();
  PyRef answer = args ? PyRef::steal(PyObject_Call(callable, args.get(), nullptr)) : PyRef();
  if (!answer) return unexpected("Python delegate failed: " + take_pending_error_text());
  // No Python error is pending at this point, so the TypeError wording is put together by hand. A
  // dict is refused as well: the callable has to serialise its own answer.
  if (!PyUnicode_Check(answer.get())) {
    return unexpected("delegate must return a JSON string: TypeError: " + type_mismatch_message(answer.get(), "str"));
  }
  Py_ssize_t size = 0;
  // The buffer belongs to answer, so it has to be parsed before that reference goes. Null means
  // the string has no UTF-8 form, for example because of a lone surrogate.
  const char* data = PyUnicode_AsUTF8AndSize(answer.get(), &size);
  if (data == nullptr) return unexpected("delegate must return a JSON string: " + take_pending_error_text());
  auto result = agents::read_delegate_result(std::string_view(data, static_cast<std::size_t>(size)));
  if (!result) return unexpected("delegate returned invalid JSON: " + result.error().to_string());
  return std::move(*result);
}

class PythonDelegate final : public agents::TaskDelegate {
 public:
  explicit PythonDelegate(PyRef callable) : callable_(std::move(callable)) {}
  ~PythonDelegate() override {
    // The last reference may go on a worker thread: drop it under the lock.
    if (interpreter_exiting()) {
      (void)callable_.release();
      // The reference is given up without being dropped, since asking for the lock during shutdown
      // can hang or end the thread. The member is then empty, so its own destructor has nothing
      // left to do.
      return;
    }
    GilAcquire gil;
    // Reset here and not left to the member's destructor, which runs after this body, when the
    // lock has already been given back.
    callable_.reset();
  }

  // The parameters are taken by value so that the coroutine owns them, however late it is run.
  async::Task<Result<agents::DelegateResult, std::string>> execute(std::string task_id, JsonObject inputs) override {
    // Written without the interpreter lock; only the call itself takes it.
    const std::string inputs_json = Json(std::move(inputs)).dump();
    if (interpreter_exiting()) co_return unexpected(std::string("Python delegate failed: the interpreter is exiting"));
    // Nothing suspends inside the call, so the lock is never held across a suspension, and the
    // running thread is occupied until the callable returns.
    co_return call_python_delegate(callable_.get(), task_id, inputs_json);
  }

 private:
  PyRef callable_;
};

constexpr const char kDelegateResultDoc[] =
    "Result of a governed delegation.\n"
    "\n"
    "Fields:\n"
    "    outputs (dict): Output data from the delegated work.\n"
    "    cost_usd (float): Cost incurred in dollars (for budget tracking).\n"
    "    success (bool): Whether the delegation completed successfully.\n"
    "\n"
    "Example::\n"
    "\n"
    "    result = OrchDelegateResult(outputs={\"key\": \"value\"}, cost_usd=0.05, success=True)\n"
    "    assert result.success is True";

constexpr const char kResearchResultDoc[] = "Structured output from a research agent.";

// None and an omitted outputs both give an empty map. A dict is converted to JSON at once, so a
// value that cannot be converted is refused here, and later changes to the dict do not reach the
// result.
std::expected<PyOrchDelegateResult, ErrorValue> make_delegate_result(DictOrNone outputs, AmountArg cost_usd,
                                                                     BoolArg success) {
  JsonObject map;
  if (outputs) {
    auto read = dict_json_object(outputs->dict.get(), "outputs");
    if (!read) return std::unexpected(std::move(read.error()));
    map = std::move(*read);
  }
  return PyOrchDelegateResult{agents::DelegateResult{std::move(map), cost_usd, success.value}};
}

std::expected<PyRef, ErrorValue> result_outputs(const PyOrchDelegateResult& self) {
  // Built anew from the stored JSON on each read, so editing the returned dict leaves the result
  // as it was.
  PyRef dict = pellix::py_json::value_to_py(Json(self.result.outputs));
  if (!dict) return std::unexpected(pending_error());
  return dict;
}
double result_cost(const PyOrchDelegateResult& self) { return self.result.cost_usd; }
bool result_success(const PyOrchDelegateResult& self) { return self.result.success; }
std::string result_repr(const PyOrchDelegateResult& self) {
  // outputs_keys is the number of entries, not their names: outputs of {"key": "value"} show as
  // outputs_keys=1.
  return fmt::format("OrchDelegateResult(success={}, cost_usd={}, outputs_keys={})", bool_text(self.result.success),
                     core::text_forms::float_display(self.result.cost_usd), self.result.outputs.size());
}

PyOrchResearchResult make_research_result(std::vector<std::string> sources, std::vector<std::string> findings,
                                          std::string synthesis) {
  return PyOrchResearchResult{agents::ResearchResult{std::move(sources), std::move(findings), std::move(synthesis)}};
}
std::vector<std::string> research_sources(const PyOrchResearchResult& self) { return self.result.sources; }
std::vector<std::string> research_findings(const PyOrchResearchResult& self) { return self.result.findings; }
std::string research_synthesis(const PyOrchResearchResult& self) { return self.result.synthesis; }
std::string research_to_json(const PyOrchResearchResult& self) { return agents::research_result_json(self.result); }
std::expected<PyOrchResearchResult, ErrorValue> research_from_json(std::string_view json) {
  auto read = agents::read_research_result(json);
  if (!read) return std::unexpected(value_error("JSON error: " + read.error().to_string()));
  return PyOrchResearchResult{std::move(*read)};
}
std::string research_repr(const PyOrchResearchResult& self) {
  return fmt::format("OrchResearchResult({} sources, {} findings)", self.result.sources.size(),
                     self.result.findings.size());
}

}  // namespace
}  // namespace delegate_ops

// Must be called with the interpreter lock held, and relies on a failed conversion leaving a
// Python exception pending.
std::expected<JsonObject, ErrorValue> dict_json_object(PyObject* dict, std::string_view what) {
  auto object = py_dict_to_json(dict);
  if (object) return std::move(*object);
  // Only a ValueError, or a subclass of it, is reworded to name the argument, as in "invalid
  // outputs dict: ...". Other exceptions go on as they are, so their type is not lost.
  if (!PyErr_ExceptionMatches(PyExc_ValueError)) return std::unexpected(pending_error());
  return std::unexpected(value_error(fmt::format("invalid {} dict: {}", what, take_pending_exception_str())));
}

// Takes over the caller's reference. The returned pointer may be dropped on a thread without the
// lock, because the delegate's destructor acquires it.
std::shared_ptr<agents::TaskDelegate> python_delegate(PyRef callable) {
  return std::make_shared<delegate_ops::PythonDelegate>(std::move(callable));
}

}  // namespace verided::py::orchestration

namespace verided::py {

// With no arguments this makes a successful result that cost 0.0 and has no outputs, so a failure
// has to be stated with success=False.
ClassDef<orchestration::PyOrchDelegateResult> PyClass<orchestration::PyOrchDelegateResult>::define() {
  using namespace orchestration;
  using namespace orchestration::delegate_ops;
  return ClassDef<PyOrchDelegateResult>("OrchDelegateResult", kDelegateResultDoc)
      .constructor<&make_delegate_result>({arg("outputs", none), arg("cost_usd", 0.0), arg("success", true)})
      .text_signature("OrchDelegateResult(outputs=None, cost_usd=0.0, success=True)")
      .getter<&result_outputs>("outputs", "Output data from the delegated work.")
      .getter<&result_cost>("cost_usd", "Cost incurred in dollars.")
      .getter<&result_success>("success", "Whether the delegation completed successfully.")
      .repr<&result_repr>();
}

// All three constructor arguments are required; from_json is the other way to make one and raises
// a value error when the text cannot be read.
ClassDef<orchestration::PyOrchResearchResult> PyClass<orchestration::PyOrchResearchResult>::define() {
  using namespace orchestration;
  using namespace orchestration::delegate_ops;
  return ClassDef<PyOrchResearchResult>("OrchResearchResult", kResearchResultDoc)
      .constructor<&make_research_result>({"sources", "findings", "synthesis"})
      .text_signature("OrchResearchResult(sources, findings, synthesis)")
      .getter<&research_sources>("sources")
      .getter<&research_findings>("findings")
      .getter<&research_synthesis>("synthesis")
      .method<&research_to_json>("to_json", "")
      .static_method<&research_from_json>("from_json", "", {"json"})
      .repr<&research_repr>();
}

}  // namespace verided::py
