#include "bindings/python/velder/typed_handlers.hpp"

#include <array>
#include <optional>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "async/blocking_pool.hpp"
#include "bindings/python/frame/convert.hpp"
#include "bindings/python/frame/errors.hpp"
#include "bindings/python/frame/gil.hpp"
#include "bindings/python/frame/new_context.hpp"
#include "bindings/python/frame/once_cell.hpp"
#include "bindings/python/frame/py_calls.hpp"
#include "bindings/python/frame/json_values.hpp"
#include "bindings/python/frame/value_convert.hpp"
#include "bindings/python/velder/upload_classes.hpp"
#include "core/json/reader.hpp"
#include "core/json/writer.hpp"
#include "observability/diag.hpp"
#include "velder/routing/extract_responses.hpp"
#include "velder/routing/multipart.hpp"

namespace verided::py::velder {

namespace ex = verided::velder::extract;
using verided::velder::Response;

namespace {

using namespace pycall;

// ---------------------------------------------------------------------------------------
// Small Python helpers. Every one requires the interpreter lock; a null result has the
// Python error pending.

PyRef str_object(std::string_view text) {
  return PyRef::steal(PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size())));
}
PyRef bytes_object(std::string_view bytes) {
  return PyRef::steal(PyBytes_FromStringAndSize(bytes.data(), static_cast<Py_ssize_t>(bytes.size())));
}

// A raised exception, taken out of the interpreter's error slot.
struct PyException : TakenException {
  static PyException take() { return {take_normalised_exception()}; }
  // str() of the exception ("<unprintable X object>" when that fails).
  std::string text() const {
    PyErr_Restore(type.clone().release(), value.clone().release(), trace.clone().release());
    return take_pending_exception_str();
  }
  bool is(PyObject* kind) const { return type && PyErr_GivenExceptionMatches(type.get(), kind); }
};

bool set_value_error(const char* message) {
  PyErr_SetString(PyExc_ValueError, message);
  return false;
}

constexpr const char* kEmbeddedNul = "captured value contains an embedded NUL byte";

bool has_nul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

// A dict of str to str; refuses a NUL in any name or value with ValueError.
PyRef text_dict(const std::vector<std::pair<std::string, std::string>>& pairs) {
  PyRef dict = PyRef::steal(PyDict_New());
  if (!dict) return {};
  for (const auto& [name, value] : pairs) {
    if (has_nul(name) || has_nul(value)) {
      set_value_error(kEmbeddedNul);
      return {};
    }
    PyRef key = str_object(name), item = str_object(value);
    if (!key || !item || PyDict_SetItem(dict.get(), key.get(), item.get()) < 0) return {};
  }
  return dict;
}

std::vector<std::pair<std::string, std::string>> capture_pairs(const verided::velder::Request& request) {
  std::vector<std::pair<std::string, std::string>> out;
  out.reserve(request.captures.size());
  for (const auto& capture : request.captures) out.emplace_back(capture.name, capture.value);
  return out;
}

// The raw text as str, or `type_arg(text)` with a converting type.
PyRef coerce_captured(PyObject* type_arg, std::string_view text) {
  if (has_nul(text)) {
    set_value_error(kEmbeddedNul);
    return {};
  }
  PyRef value = str_object(text);
  if (!value || type_arg == nullptr) return value;
  return call1(type_arg, value.get());
}

bool visible_header_value(std::string_view value) {
  for (unsigned char c : value)
    if (c != '\t' && (c < 0x20 || c > 0x7e)) return false;
  return true;
}

PyRef headers_to_cimultidict(const verided::velder::Headers& headers) {
  // Not cached: each request finds multidict afresh, so its absence fails that request with the hint.
  PyRef multidict = import_module("multidict");
  if (!multidict) {
    std::string cause = take_pending_exception_str();
    PyErr_SetString(PyExc_ImportError,
                    fmt::format("multidict>=6.0 is required for extractor handlers: {}", cause).c_str());
    return {};
  }
  PyRef cls = attr(multidict.get(), "CIMultiDict");
  PyRef md = cls ? call0(cls.get()) : PyRef{};
  PyRef add = md ? attr(md.get(), "add") : PyRef{};
  if (!add) return {};
  for (const auto& field : headers) {
    std::string name = field.name;
    for (char& c : name) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    PyRef key = str_object(name);
    PyRef value = visible_header_value(field.value) ? str_object(field.value) : bytes_object(field.value);
    if (!key || !value) return {};
    if (!PyRef::steal(PyObject_CallFunctionObjArgs(add.get(), key.get(), value.get(), nullptr))) return {};
  }
  return md;
}

// Runs a coroutine to completion through the package's loop bridge (on `loop` when the
// request came with one); any other value is returned as it is.
PyRef await_if_coroutine(PyRef value, PyObject* loop) {
  static GilOnceCell inspect_module;
  PyRef inspect = cached_module(inspect_module, "inspect");
  PyRef iscoroutine = inspect ? attr(inspect.get(), "iscoroutine") : PyRef{};
  PyRef test = iscoroutine ? call1(iscoroutine.get(), value.get()) : PyRef{};
  if (!test) return {};
  int is_coroutine = PyObject_IsTrue(test.get());
  if (is_coroutine < 0) return {};
  if (is_coroutine == 0) return value;
  static GilOnceCell bridge_module;
  PyRef bridge = cached_module(bridge_module, "verided.velder._loop_bridge");
  if (!bridge) {
    PyErr_Clear();
    PyRef asyncio = asyncio_module();
    PyRef run = asyncio ? attr(asyncio.get(), "run") : PyRef{};
    return run ? call1(run.get(), value.get()) : PyRef{};
  }
  PyRef run_coroutine = attr(bridge.get(), "run_coroutine");
  if (!run_coroutine) return {};
  return PyRef::steal(
      PyObject_CallFunctionObjArgs(run_coroutine.get(), value.get(), loop != nullptr ? loop : Py_None, nullptr));
}

// ---------------------------------------------------------------------------------------
// Responses for Python outcomes.

std::optional<std::uint16_t> status_of(PyObject* object) {
  if (!PyLong_Check(object)) return std::nullopt;
  unsigned long status = PyLong_AsUnsignedLong(object);
  if (PyErr_Occurred()) {
    PyErr_Clear();
    return std::nullopt;
  }
  if (status > 0xFFFF) return std::nullopt;
  return static_cast<std::uint16_t>(status);
}

// The JSON text of a Python value by the one JSON conversion; none with its refusal pending.
std::optional<std::string> json_text(PyObject* object) { return py_to_json_text(object); }

std::string handler_error_body(PyObject* body) {
  if (auto text = json_text(body)) return std::move(*text);
  PyErr_Clear();
  if (auto text = text_of(body)) {
    std::string out;
    core::json::write_string(out, *text);
    return out;
  }
  return std::string(ex::kHandlerErrorFallbackBody);
}

// An exception of the handler, a dependency, the coroutine bridge or the result conversion.
Response map_handler_exception(const PyException& error, std::string_view handler) {
  PyRef status = error.value ? attr(error.value.get(), "status_code") : PyRef{};
  PyRef body = status ? attr(error.value.get(), "body") : PyRef{};
  if (!status || !body) {
    PyErr_Clear();
    return ex::handler_raised(error.text(), handler);
  }
  return ex::handler_error(status_of(status.get()), handler_error_body(body.get()), handler);
}

Response map_pending_exception(std::string_view handler) { return map_handler_exception(PyException::take(), handler); }

// A result that no JSON text carries is the server's fault: 500, the refusal naming its field
// and type.
Response unwritable_response(std::string_view handler) {
  return ex::result_unwritable(take_pending_exception_str(), handler);
}

// The handler's result as a response; a malformed status raises, and is mapped as the
// handler's own.
std::optional<Response> result_response(PyObject* result, std::string_view handler) {
  if (result == Py_None) return Response::empty(204);
  if (PyTuple_Check(result) && PyTuple_Size(result) == 2) {
    auto status = status_of(PyTuple_GetItem(result, 0));
    if (!status) {
      PyErr_SetString(PyExc_TypeError, "handler returned 2-tuple; first element must be int status code");
      return std::nullopt;
    }
    auto body = json_text(PyTuple_GetItem(result, 1));
    if (!body) return unwritable_response(handler);
    if (*status < 100 || *status > 999) {
      PyErr_SetString(PyExc_ValueError, fmt::format("invalid status: {}", *status).c_str());
      return std::nullopt;
    }
    return ex::json_response(*status, std::move(*body));
  }
  // A tuple of another length answers as the JSON array of its items.
  auto body = json_text(result);
  if (!body) return unwritable_response(handler);
  return ex::json_response(200, std::move(*body));
}

// ---------------------------------------------------------------------------------------
// One request on the blocking thread.

using Step = std::expected<PyRef, Response>;

class ExtractCall {
 public:
  ExtractCall(const ExtractPlan& plan, const verided::velder::Request& request, PyObject* loop)
      : plan_(plan), request_(request), loop_(loop) {}

  Response run() {
    if (plan_.overrides) overrides_ = plan_.overrides();
    PyRef kwargs = PyRef::steal(PyDict_New());
    if (!kwargs) return ex::map_failure(500, "kwargs build", take_pending_error_text(), name());
    for (const ExtractParam& param : plan_.params) {
      Step value = value_for(param);
      if (!value) return std::move(value.error());
      if (PyDict_SetItemString(kwargs.get(), param.name.c_str(), value->get()) < 0)
        return ex::map_failure(500, "kwargs build", take_pending_error_text(), name());
    }
    PyRef empty_args = PyRef::steal(PyTuple_New(0));
    PyRef result = empty_args ? PyRef::steal(PyObject_Call(plan_.handler.get(), empty_args.get(), kwargs.get())) : PyRef{};
    if (result) result = await_if_coroutine(std::move(result), loop_);
    if (!result) return map_pending_exception(name());
    auto response = result_response(result.get(), name());
    if (!response) return map_pending_exception(name());
    return std::move(*response);
  }

 private:
  std::string_view name() const { return plan_.handler_name; }

  Step value_for(const ExtractParam& param) {
    switch (param.source) {
      case ExtractSource::Headers: return headers_value();
      case ExtractSource::Bytes: return Step(bytes_object(request_.body));
      case ExtractSource::State: return Step(plan_.state ? plan_.state.clone() : PyRef::borrow(Py_None));
      case ExtractSource::Dependency: return dependency_value(param);
      case ExtractSource::Request: return request_value();
      case ExtractSource::Multipart: return multipart_value();
      case ExtractSource::Path: return path_value(param);
      case ExtractSource::Query: return query_value(param);
      case ExtractSource::TypedHeader: return typed_header_value(param);
      case ExtractSource::Body: return body_value();
    }
    return std::unexpected(ex::map_failure(500, "kwargs build", "unknown parameter source", name()));
  }

  Step coercion_failure(std::string_view extractor) {
    return std::unexpected(ex::coercion_failed(take_pending_exception_str(), name(), extractor));
  }

  Step headers_value() {
    PyRef md = headers_to_cimultidict(request_.headers);
    if (!md) return std::unexpected(ex::map_failure(500, "build headers", take_pending_error_text(), name()));
    return md;
  }

  Step request_value() {
    if (request_object_) return request_object_.clone();
    PyRef made = make_request_object();
    if (!made) {
      if (PyErr_ExceptionMatches(PyExc_ValueError)) return coercion_failure("Request");
      return std::unexpected(ex::map_failure(500, "build request", take_pending_error_text(), name()));
    }
    request_object_ = made.clone();
    return made;
  }

  PyRef make_request_object() {
    static GilOnceCell extractors_module;
    PyRef module = cached_module(extractors_module, "verided.velder.extractors");
    if (!module) {
      std::string cause = take_pending_exception_str();
      PyErr_SetString(PyExc_ImportError,
                      fmt::format("verided.velder.extractors is required for Request handlers: {}", cause).c_str());
      return {};
    }
    PyRef cls = attr(module.get(), "Request");
    PyRef headers = cls ? headers_to_cimultidict(request_.headers) : PyRef{};
    PyRef query = headers ? text_dict(ex::query_pairs(request_.query)) : PyRef{};
    PyRef cookies = query ? text_dict(ex::cookie_pairs(request_.headers)) : PyRef{};
    PyRef path_params = cookies ? text_dict(capture_pairs(request_)) : PyRef{};
    if (!path_params) return {};
    PyRef kwargs = PyRef::steal(PyDict_New());
    if (!kwargs) return {};
    bool has_query = request_.target.find('?') != std::string::npos;
    const std::array<std::pair<const char*, PyRef>, 7> items{{
        {"method", str_object(request_.method)},
        {"path", str_object(request_.path)},
        {"raw_query", has_query ? str_object(request_.query) : PyRef::borrow(Py_None)},
        {"query", std::move(query)},
        {"headers", std::move(headers)},
        {"cookies", std::move(cookies)},
        {"path_params", std::move(path_params)},
    }};
    for (const auto& [key, value] : items)
      if (!value || PyDict_SetItemString(kwargs.get(), key, value.get()) < 0) return {};
    PyRef no_args = PyRef::steal(PyTuple_New(0));
    return no_args ? PyRef::steal(PyObject_Call(cls.get(), no_args.get(), kwargs.get())) : PyRef{};
  }

  Step multipart_value() {
    verided::velder::MultipartLimits limits;  // the defaults are the typed handlers' limits
    auto parts = verided::velder::read_multipart(request_.headers, request_.body, limits);
    if (!parts) return std::unexpected(parts.error().to_velder_error().into_response());
    PyRef multipart = make_multipart(std::move(*parts));
    if (!multipart) return std::unexpected(ex::map_failure(500, "build Multipart", take_pending_error_text(), "<multipart>"));
    return multipart;
  }

  Step path_value(const ExtractParam& param) {
    auto capture = request_.capture(param.name);
    if (!capture) return PyRef::borrow(Py_None);
    PyRef value = coerce_captured(param.type_arg.get(), *capture);
    if (!value) return coercion_failure("Path");
    return value;
  }

  Step query_value(const ExtractParam& param) {
    PyRef dict = text_dict(ex::query_pairs(request_.query));
    if (!dict) return coercion_failure("Query");
    if (!param.type_arg) return dict;
    PyRef no_args = PyRef::steal(PyTuple_New(0));
    PyRef model = no_args ? PyRef::steal(PyObject_Call(param.type_arg.get(), no_args.get(), dict.get())) : PyRef{};
    if (!model) return coercion_failure("Query");
    return model;
  }

  Step typed_header_value(const ExtractParam& param) {
    auto header = ex::header_name_for(param.name);
    auto value = header ? request_.headers.get(*header) : std::nullopt;
    if (!value || !visible_header_value(*value)) return PyRef::borrow(Py_None);
    PyRef converted = coerce_captured(param.type_arg.get(), *value);
    if (!converted) return coercion_failure("TypedHeader");
    return converted;
  }

  Step body_value() {
    if (request_.body.empty()) return PyRef::steal(PyDict_New());
    // Read keeping the numbers' texts: an integer past 64 bits reaches the handler exact.
    auto parsed = core::json::parse_keeping_number_text(request_.body);
    std::string detail;
    if (!parsed)
      detail = "parse JSON: " + parsed.error().to_string();
    else if (!parsed->is_object())
      detail = "request body must be a JSON object for inputs-dict handlers";
    if (!detail.empty()) return std::unexpected(ex::map_failure(400, "parse body as JSON object", detail, name()));
    PyRef dict = json_to_python(*parsed);
    if (!dict) return std::unexpected(ex::map_failure(400, "parse body as JSON object", take_pending_error_text(), name()));
    return dict;
  }

  Step dependency_value(const ExtractParam& param) {
    if (param.use_cache) {
      for (const auto& [key, cached] : dep_cache_)
        if (key == param.dep_key) {
          log_resolved(param, true);
          return cached.clone();
        }
    }
    PyObject* callable = param.dependable.get();
    for (const auto& [key, replacement] : overrides_)
      if (key == param.dep_key) callable = replacement.get();
    PyRef value = call0(callable);
    if (value) value = await_if_coroutine(std::move(value), loop_);
    if (!value) return std::unexpected(map_pending_exception(name()));
    if (param.use_cache) dep_cache_.emplace_back(param.dep_key, value.clone());
    log_resolved(param, false);
    return value;
  }

  static void log_resolved(const ExtractParam& param, bool cached) {
    observability::emit(observability::Level::Debug, ex::kLogTarget, "velder.depends.resolved",
                        {{"dep_name", param.dep_name},
                         {"dep_key", std::to_string(param.dep_key)},
                         {"cached", cached ? "true" : "false"}});
  }

  const ExtractPlan& plan_;
  const verided::velder::Request& request_;
  PyObject* loop_;
  DependencyOverrides overrides_;
  std::vector<std::pair<std::uintptr_t, PyRef>> dep_cache_;
  PyRef request_object_;
};

// On a blocking thread that keeps its thread state between requests, each request in a
// context of its own.
Response run_extract_request(const ExtractPlan& plan, const verided::velder::Request& request, PyObject* loop) {
  GilAcquire gil(GilAcquire::ThreadState::Kept);
  return run_in_new_context([&] { return ExtractCall(plan, request, loop).run(); });
}

async::Task<Response> serve_extract(std::shared_ptr<const ExtractPlan> plan, verided::velder::Request request) {
  if (request.body.size() > ex::kBodyCollectionLimit) co_return ex::body_too_large_response();
  auto loop = request.extensions.get<EventLoopExtension>();
  std::string failure;
  Response response;
  try {
    auto task = async::blocking([plan, request = std::move(request), loop]() {
      return run_extract_request(*plan, request, loop ? loop->loop.get() : nullptr);
    });
    response = co_await std::move(task);
  } catch (const std::exception& error) {
    failure = error.what();
  } catch (...) {
    failure = "unknown failure";
  }
  if (!failure.empty()) co_return ex::map_failure(500, "handler task panicked", failure, plan->handler_name);
  co_return response;
}

}  // namespace

verided::velder::Handler extract_handler(std::shared_ptr<const ExtractPlan> plan) {
  return [plan = std::move(plan)](verided::velder::Request request) { return serve_extract(plan, std::move(request)); };
}

}  // namespace verided::py::velder
