// The typed-handler engine: a Python function whose parameter annotations say what each
// parameter receives (a path capture, the query, one header, all headers, the body, a
// multipart form, the request, the application state or a dependency's result) becomes a
// route handler of the server.
//
// `build_extract_plan` reads the function's signature once, at registration, holding the
// interpreter lock. `extract_handler` makes the route handler: per request it collects the
// body within its limit and runs the plan on a thread of the blocking pool that holds the
// interpreter lock from the first extraction to the finished response; no Python code ever
// runs on a runtime worker. Every outcome, each failure included, is a response.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <Python.h>

#include "bindings/python/frame/errors.hpp"
#include "bindings/python/frame/py_ref.hpp"
#include "core/json/json.hpp"
#include "velder/http_types.hpp"

namespace verided::py::velder {

enum class ExtractSource : std::uint8_t {
  Headers,
  Bytes,
  State,
  Dependency,
  Request,
  Multipart,
  Path,
  Query,
  TypedHeader,
  Body,
};

struct ExtractParam {
  std::string name;
  ExtractSource source = ExtractSource::Body;
  // Path, Query and TypedHeader: the callable converting the raw value, when annotated.
  PyRef type_arg;
  // Body: the annotation (Annotated and an optional stripped), when there is one; it
  // describes the JSON body for the handler's MCP tool schema.
  PyRef body_type;
  // Dependency only.
  std::string dep_name;
  PyRef dependable;
  std::uintptr_t dep_key = 0;
  bool use_cache = false;
};

// The dependency overrides in force: a dependable's identity and its replacement.
using DependencyOverrides = std::vector<std::pair<std::uintptr_t, PyRef>>;
// Reads the application's override table; called with the interpreter lock held, once per
// request, so overrides installed after registration apply from the next request.
using OverrideSource = std::function<DependencyOverrides()>;

// Immutable once built; shared by every request of its handler.
struct ExtractPlan {
  std::vector<ExtractParam> params;
  std::string handler_name;
  PyRef handler;
  // The application state when the handler was registered (null: none).
  PyRef state;
  OverrideSource overrides;
};

// The Python event loop an ASGI front end attaches to the requests it forwards; coroutine
// handlers of such a request complete on that loop.
struct EventLoopExtension {
  PyRef loop;
};

// Reads `func`'s signature into a plan. REQUIRES: the interpreter lock. The error is the
// Python exception of the failing step (no signature, a dependency marker whose
// `use_cache` is not a bool, ...).
std::expected<std::shared_ptr<const ExtractPlan>, ErrorValue> build_extract_plan(std::string handler_name,
                                                                                  PyObject* func, PyRef state,
                                                                                  OverrideSource overrides);

// The JSON Schema of the JSON body the plan reads, which is also the input of the
// handler's MCP tool: an object; a body parameter annotated with a class of annotated
// fields (a TypedDict, a dataclass, a plain annotated class) gives those fields as its
// properties, each typed from its annotation, and the required ones (a TypedDict's
// required keys, a dataclass's fields without default, else all). REQUIRES: the lock;
// never fails: what cannot be read is left open.
core::json::Json extract_input_schema(const ExtractPlan& plan);

// The route handler serving the plan.
verided::velder::Handler extract_handler(std::shared_ptr<const ExtractPlan> plan);

// The classification of one annotation object (unwrapping Annotated and an optional);
// Body when it names no extractor. REQUIRES: the interpreter lock.
ExtractSource classify_annotation(PyObject* annotation);
// The same for an annotation written as text ("Optional[Path[int]]", "ext.Query").
ExtractSource classify_annotation_text(std::string_view text);

}  // namespace verided::py::velder
