// The handler records of the server application and the registry that publishes them:
//  - HandlerParam and ParamType: a handler's declared parameters;
//  - VelderHandler: a registered handler (a ValueMap in, a Value or VelderError out);
//  - HandlerDef (POST /api/{name}), ExtractHandlerDef (a typed handler that takes the whole
//    request) and EndpointDef (a route-style endpoint on its own path and methods);
//  - HandlerRegistry: registration builds the next immutable snapshot and publishes it, so
//    every reader holds a consistent list for as long as it needs it.
// Records are immutable once registered and shared read-only; handlers must accept
// concurrent calls. The registry's `push` runs on the owner's thread; `snapshot` from any.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "async/task.hpp"
#include "core/json/json.hpp"
#include "core/result.hpp"
#include "core/value.hpp"
#include "velder/error.hpp"
#include "velder/http_types.hpp"
#include "velder/middleware/auth_guard.hpp"

namespace verided::velder {

using core::Array;
using core::SharedText;
using core::Value;
using core::ValueMap;

struct ParamType {
  enum class Kind : std::uint8_t { String, Integer, Float, Bool, Object, Array, Optional, Any };
  Kind kind = Kind::Any;
  // For Optional: the inner type (an optional of an optional is allowed).
  std::shared_ptr<const ParamType> inner;

  static ParamType of(Kind kind) { return ParamType{kind, nullptr}; }
  static ParamType optional(ParamType inner) {
    return ParamType{Kind::Optional, std::make_shared<const ParamType>(std::move(inner))};
  }
};

// "string", "integer", "number", "boolean", "object", "array", "any"; an optional type
// gives its inner type's name.
std::string_view param_type_schema_name(const ParamType& type);

// The type a declared-parameter text names: "string"/"str", "integer"/"int",
// "number"/"float", "boolean"/"bool", "object"/"dict", "array"/"list", "any"; exact and
// case-sensitive. Nothing for any other text.
std::optional<ParamType> parse_param_type(std::string_view text);

struct HandlerParam {
  std::string name;
  ParamType type;
  bool required = true;
  std::optional<Value> default_value;
  std::optional<std::string> description;
};

using HandlerResult = Result<Value, VelderError>;

class VelderHandler {
 public:
  virtual ~VelderHandler() = default;
  virtual async::Task<HandlerResult> call(ValueMap inputs) const = 0;
  // The declared parameters, in declaration order.
  virtual std::vector<HandlerParam> params() const = 0;
};

// A handler from a function and its declared parameters. The function may be a coroutine
// lambda with captures: the returned handler owns it for the handler's life.
using HandlerFn = std::function<async::Task<HandlerResult>(ValueMap)>;
std::shared_ptr<const VelderHandler> make_handler(HandlerFn fn, std::vector<HandlerParam> params = {});

struct HandlerDef {
  std::string name;
  std::optional<std::string> description;
  std::shared_ptr<const VelderHandler> handler;
  std::shared_ptr<const AuthGuard> guard;

  // Completes the inputs from the declared parameters (defaults; MissingParam for an
  // absent required one), then awaits the handler.
  static async::Task<HandlerResult> call(std::shared_ptr<const HandlerDef> def, ValueMap inputs);
};

// A typed handler: the whole request in, the response out. One without a path is also an
// MCP tool of the server's channel: its arguments are the JSON body, described by
// `input_schema` (a JSON Schema object; absent: any object).
struct ExtractHandlerDef {
  std::string name;
  std::optional<std::string> description;
  // Absent: POST "/api/" + name.
  std::optional<std::string> path;
  // Empty with an explicit path: a single POST.
  std::vector<Method> methods;
  Handler handler;
  std::optional<core::json::Json> input_schema;
};

struct EndpointDef {
  std::string path;
  std::vector<Method> methods;
  std::shared_ptr<const VelderHandler> handler;
  std::shared_ptr<const AuthGuard> guard;
  // Answer the result as JSON (else the legacy {"result": "<display text>"}).
  bool json_response = false;
};

struct ExtractEntry {
  std::shared_ptr<const ExtractHandlerDef> handler;
  std::shared_ptr<const void> companion;
  std::uint8_t kind = 0;
};

struct HandlerRegistrySnapshot {
  std::vector<std::shared_ptr<const HandlerDef>> handlers;
  std::vector<ExtractEntry> extract_handlers;
  std::vector<std::shared_ptr<const EndpointDef>> endpoints;
  std::uint64_t version = 0;
};

class HandlerRegistry {
 public:
  HandlerRegistry();

  void push(std::shared_ptr<const HandlerDef> handler);
  void push(ExtractEntry extract);
  void push(std::shared_ptr<const EndpointDef> endpoint);

  // The published snapshot; stays valid and unchanged after later pushes.
  std::shared_ptr<const HandlerRegistrySnapshot> snapshot() const;
  // Waits until the published version differs from `seen`, then returns the snapshot.
  async::Task<std::shared_ptr<const HandlerRegistrySnapshot>> changed(std::uint64_t seen) const;

  struct Cell;

 private:
  void publish(std::shared_ptr<const HandlerRegistrySnapshot> next);
  std::shared_ptr<const HandlerRegistrySnapshot> current_;
  std::shared_ptr<Cell> cell_;
};

}  // namespace verided::velder
