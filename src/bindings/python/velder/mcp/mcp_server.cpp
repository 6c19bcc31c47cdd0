/*
 * Binds the MCP server to Python: registration, listing, reading, prompt runs, authentication and
 * stdio serving. Registration checks its Python input in full before it touches the shared C++
 * server, so a refused call leaves the server as it was. Reads and prompt runs hand a task to the
 * shared runtime and wait for it, and the results are then rebuilt as Python dicts and lists.
 * Authentication settings are kept beside the server in the Python object, not inside it. Failures
 * travel as ErrorValue: bad input is mostly a ValueError, and an error from the server itself
 * becomes a RuntimeError.
 */
#include "bindings/python/velder/mcp/mcp_server.hpp"

#include <utility>

#include <fmt/format.h>

#include "bindings/python/frame/async_callables.hpp"
#include "bindings/python/frame/block_on.hpp"
#include "bindings/python/frame/bool_arg.hpp"
#include "bindings/python/frame/config_dict.hpp"
#include "bindings/python/frame/dict_arg.hpp"
#include "bindings/python/frame/py_calls.hpp"
#include "bindings/python/frame/shared_runtime.hpp"
#include "bindings/python/velder/json_payload.hpp"
#include "bindings/python/velder/mcp/mcp_authenticator.hpp"
#include "bindings/python/velder/mcp/mcp_handlers.hpp"
#include "core/json/reader.hpp"
#include "core/text_forms.hpp"
#include "mcp/stdio_server.hpp"

namespace verided::py::velder::mcp {

namespace ch = verided::velder::channels;
using core::json::Json;
using core::json::JsonObject;

namespace {

// ---- small Python builders

bool put_dict_item(PyObject* dict, const char* key, PyRef value) {
  // Accepts a null value and answers false, with the failed conversion's exception still pending.
  // That lets callers chain conversions and insertions in one condition and report whichever
  // failed. The dict takes its own reference, and the one passed in is dropped on return.
  return value && PyDict_SetItemString(dict, key, value.get()) == 0;
}

template <class T>
PyRef to_py_object(const T& value) {
  // The converter hands back a new reference, or null with an exception pending, which
  // put_dict_item passes on as a failure.
  return PyRef::steal(ToPython<T>::convert(value));
}

// A dict item by key; none when absent, with an error pending when the lookup failed.
PyObject* dict_item(PyObject* dict, const char* key) { return PyDict_GetItemString(dict, key); }

template <class T>
std::expected<T, ErrorValue> load_as(PyObject* value) {
  Loader<T> loader;
  // A failed load leaves its exception pending, and pending_error carries that exception to the
  // caller in place of a new one.
  if (!loader.load(value)) return std::unexpected(pending_error());
  return loader.get();
}

// Keeps the server's message but drops its error kind, so Python code sees RuntimeError for each
// failure of a read or a prompt run.
ErrorValue mcp_server_error(const verided::velder::VelderError& e) { return runtime_error(e.message()); }

// ---- construction and transport

std::expected<ch::McpTransportKind, ErrorValue> mcp_transport_of(std::string_view text) {
  auto kind = ch::parse_transport(text);
  if (!kind) return std::unexpected(value_error(kind.error().message()));
  return *kind;
}

std::expected<PyMcpServer, ErrorValue> make_mcp_server(std::string name, std::string version,
                                                   std::optional<std::string> transport) {
  // Stdio holds when no transport is given. A name that is given gets parsed before the server
  // exists, so an unknown one constructs nothing.
  ch::McpTransportKind kind = ch::McpTransportKind::Stdio;
  if (transport) {
    auto parsed = mcp_transport_of(*transport);
    if (!parsed) return std::unexpected(std::move(parsed.error()));
    kind = *parsed;
  }
  // The server is held by shared_ptr because serve_stdio hands the same instance to the core it
  // builds. The second member is the authenticator, absent until with_auth or disable_auth sets
  // it.
  return PyMcpServer{std::make_shared<ch::McpServer>(std::move(name), std::move(version), kind), std::nullopt};
}

std::expected<void, ErrorValue> server_set_transport(PyMcpServer& self, std::string transport) {
  // Parsed first, so an unknown name leaves the current transport and address in place. A
  // successful change resets the address, so the host and port have to be set after the transport,
  // not before it.
  auto kind = mcp_transport_of(transport);
  if (!kind) return std::unexpected(std::move(kind.error()));
  self.server->set_transport(*kind);
  return {};
}

// Bound under two Python names, set_sse_config and set_http_config, which therefore do the same
// thing. Neither one selects a transport or checks which is selected. The port type limits the
// value to 0 through 65535.
void set_bind_address(PyMcpServer& self, std::string host, std::uint16_t port) {
  self.server->set_host_port(std::move(host), port);
}

std::string server_transport(const PyMcpServer& self) { return std::string(ch::transport_name(self.server->transport())); }

std::expected<PyRef, ErrorValue> server_transport_config(const PyMcpServer& self) {
  PyRef dict = PyRef::steal(PyDict_New());
  if (!dict || !put_dict_item(dict.get(), "host", to_py_object(self.server->host())) ||
      !put_dict_item(dict.get(), "port", to_py_object(std::uint64_t{self.server->port()})))
    return std::unexpected(pending_error());
  return dict;
}

std::string server_name(const PyMcpServer& self) { return self.server->name(); }
std::string server_version(const PyMcpServer& self) { return self.server->version(); }
std::uint64_t server_tool_count(const PyMcpServer& self) { return self.server->tools().size(); }
std::uint64_t server_resource_count(const PyMcpServer& self) { return self.server->resources().size(); }
std::uint64_t server_prompt_count(const PyMcpServer& self) { return self.server->prompts().size(); }

std::string server_repr(const PyMcpServer& self) {
  const auto& s = *self.server;
  return fmt::format("McpServer(name={}, tools={}, resources={}, prompts={}, transport={})",
                     core::text_forms::string_debug(s.name()), s.tools().size(), s.resources().size(), s.prompts().size(),
                     core::text_forms::string_debug(ch::transport_name(s.transport())));
}

// Handlers are called on a blocking worker and never awaited: an `async def` is refused
// here, with the reason, instead of failing every call.
std::expected<void, ErrorValue> refuse_async_handler(const PyRef& handler) {
  // The registration functions call this before they move the handler into its adapter, because it
  // needs the callable itself to inspect.
  return refuse_async_callable(handler.get(), "handler", async_refusal_reason("the MCP server"));
}

// ---- tools

// A float of the dict is the double it holds (2**63 as 9.223372036854776e+18 is 2**63), not
// the shortest text Python writes for it; an int keeps its digits.
void keep_integer_texts_only(Json& value) {
  // A number kept as text is a float when it has a point or an exponent. "9.223372036854776e+18"
  // is replaced by the double 9223372036854775808, while "18446744073709551617" has neither mark
  // and keeps its digits, which a double could not hold.
  if (const std::string* text = value.float_text(); text != nullptr && text->find_first_of(".eE") != std::string::npos) {
    value = Json(value.as_float());
  } else if (value.is_array()) {
    // Arrays and objects are walked by reference and changed in place. Only member values are
    // rewritten; the keys stay as they are.
    for (Json& item : value.as_array()) keep_integer_texts_only(item);
  } else if (value.is_object()) {
    for (auto& member : value.as_object().members_unchecked()) keep_integer_texts_only(member.second);
  }
}

// The schema as the payload reader takes it (which refuses a NaN naming its field), then, for
// a schema Python's json module writes, as that text read back keeping its integers of any
// size as written (a minimum of 2**64 + 1, an enum of big ints) and its floats as the doubles
// they are: exactly what the dict holds, as the arguments checked against them are.
std::expected<Json, ErrorValue> schema_document(PyObject* schema) {
  // Runs first for two reasons: its error is the one the caller should see for a value it refuses,
  // and its result is the fallback when the round trip through text does not work.
  auto converted = py_to_json_value(schema);
  if (!converted) return std::unexpected(pending_error());
  PyRef text = pycall::json_call("dumps", schema);
  Py_ssize_t size = 0;
  // The bytes belong to the text object, so that reference has to live until parsing is done. A
  // null text, from a failed dumps, gives null bytes and takes the same fallback.
  const char* bytes = text ? PyUnicode_AsUTF8AndSize(text.get(), &size) : nullptr;
  if (bytes == nullptr) {
    PyErr_Clear();  // a value json cannot write (its str() is what the payload reader took)
    return std::move(*converted);
  }
  auto document = core::json::parse_keeping_number_text(std::string_view(bytes, static_cast<std::size_t>(size)));
  // Text that Python writes but this parser refuses is no error for the caller: the first
  // conversion is used instead.
  if (!document) return std::move(*converted);
  keep_integer_texts_only(*document);
  return std::move(*document);
}

std::expected<void, ErrorValue> server_register_tool(PyMcpServer& self, std::string name, std::string description,
                                              PyRef handler, DictOrNone schema,
                                              std::optional<std::uint64_t> check_steps) {
  // The handler, the step budget and the schema are checked in that order, all before the server
  // is touched, so a failure at any of them registers nothing.
  if (auto sync = refuse_async_handler(handler); !sync) return sync;
  // Zero is refused because it would leave no steps to check with. Leaving the argument out is
  // different: it is passed on as unset, and the documented default applies.
  if (check_steps && *check_steps == 0)
    return std::unexpected(value_error("McpServer.register_tool: check_steps must be a positive integer, not 0"));
  // Used when no schema is given. It asks for an object but lists no required names and no closed
  // set of properties, so a call with any named arguments satisfies it.
  Json input_schema(JsonObject{{"properties", Json(JsonObject{})}, {"type", Json("object")}});
  if (schema) {
    auto converted = schema_document(schema->dict.get());
    if (!converted) return std::unexpected(std::move(converted.error()));
    input_schema = std::move(*converted);
  }
  // The adapter is held through a shared pointer to const, so copies of the tool entry refer to
  // one handler.
  self.server->register_tool(ch::McpTool{std::move(name), std::move(description), std::move(input_schema),
                                         std::make_shared<const ch::ToolFn>(python_tool_handler(std::move(handler))),
                                         check_steps});
  return {};
}

// ---- resources

void server_register_resource(PyMcpServer& self, std::string uri, std::string name, std::string content,
                       std::optional<std::string> description, std::optional<std::string> mime_type) {
  // Nothing here looks for an earlier resource with the same URI; remove_resource is described as
  // removing every match.
  self.server->register_resource(std::move(uri), std::move(name), std::move(content), std::move(description),
                                 std::move(mime_type));
}

std::expected<void, ErrorValue> server_register_dynamic_resource(PyMcpServer& self, std::string uri, std::string name,
                                                                 PyRef handler, std::optional<std::string> description,
                                                                 std::optional<std::string> mime_type) {
  // The check reads the handler, which is moved into its adapter just below, so it has to come
  // first.
  if (auto sync = refuse_async_handler(handler); !sync) return sync;
  self.server->register_dynamic_resource(std::move(uri), std::move(name), python_resource_handler(std::move(handler)),
                                         std::move(description), std::move(mime_type));
  return {};
}

std::expected<PyRef, ErrorValue> server_list_resources(const PyMcpServer& self) {
  PyRef list = PyRef::steal(PyList_New(0));
  if (!list) return std::unexpected(pending_error());
  // Appending makes the list take its own reference, so the local one can go at the end of each
  // pass. If any step fails, the partly filled list is released and only the error is returned.
  for (const ch::McpResource& r : self.server->resources()) {
    PyRef dict = PyRef::steal(PyDict_New());
    // The output key is "mimeType", as the protocol spells it, though the Python argument at
    // registration is mime_type.
    if (!dict || !put_dict_item(dict.get(), "uri", to_py_object(r.uri)) || !put_dict_item(dict.get(), "name", to_py_object(r.name)) ||
        !put_dict_item(dict.get(), "description", to_py_object(r.description)) ||
        !put_dict_item(dict.get(), "mimeType", to_py_object(r.mime_type)) || PyList_Append(list.get(), dict.get()) < 0)
      return std::unexpected(pending_error());
  }
  return list;
}

// Runs one of the server's own operations with the interpreter lock released; Python
// handlers take it back for their call.
template <class T>
std::expected<T, ErrorValue> run_server_operation(async::Task<Result<T, verided::velder::VelderError>> task) {
  // The shared runtime may fail to start, and that error is returned before the task has run at
  // all.
  auto rt = shared_runtime::core();
  if (!rt) return std::unexpected(std::move(rt.error()));
  // Waiting with the interpreter lock held would deadlock once a handler on another thread asked
  // for it in GilAcquire. The wait covers the whole task, so the call returns to Python only when
  // the handler has finished.
  auto done = block_on(**rt, std::move(task));
  if (!done) return std::unexpected(mcp_server_error(done.error()));
  return std::move(*done);
}

std::expected<PyRef, ErrorValue> server_read_resource(const PyMcpServer& self, std::string uri) {
  // The content is fully read before any Python object is made, because the dict can only be built
  // once the interpreter lock is held again. Fixed and dynamic resources take this same path.
  auto content = run_server_operation(self.server->read_resource_content(std::move(uri)));
  if (!content) return std::unexpected(std::move(content.error()));
  PyRef dict = PyRef::steal(PyDict_New());
  if (!dict || !put_dict_item(dict.get(), "uri", to_py_object(content->uri)) ||
      !put_dict_item(dict.get(), "mimeType", to_py_object(content->mime_type)) || !put_dict_item(dict.get(), "text", to_py_object(content->text)))
    return std::unexpected(pending_error());
  return dict;
}

bool server_remove_resource(PyMcpServer& self, std::string uri) { return self.server->remove_resource(uri); }

// ---- prompts

// One declared argument: "name" required (str), "description" a str or nothing,
// "required" a bool or true.
std::expected<ch::McpPromptArgument, ErrorValue> declared_prompt_argument(PyObject* dict) {
  // The lookups here return borrowed references, which stay valid because the caller holds the
  // dict throughout.
  PyObject* name = dict_item(dict, "name");
  if (name == nullptr) return std::unexpected(value_error("prompt argument dict must have 'name' key"));
  auto text = load_as<std::string>(name);
  if (!text) return std::unexpected(std::move(text.error()));
  // An argument counts as required unless the dict says otherwise, so {"name": "city"} declares a
  // required argument with no description.
  ch::McpPromptArgument out{std::move(*text), std::nullopt, true};
  PyObject* description = dict_item(dict, "description");
  // A description of another type, None included, is treated as absent and raises nothing.
  if (description != nullptr && PyUnicode_Check(description)) {
    auto d = load_as<std::string>(description);
    if (!d) return std::unexpected(std::move(d.error()));
    out.description = std::move(*d);
  }
  PyObject* required = dict_item(dict, "required");
  // Only a real bool is considered: False makes the argument optional, while 0 or None leaves it
  // required.
  if (required != nullptr && PyBool_Check(required)) out.required = required == Py_True;
  return out;
}

std::expected<std::vector<ch::McpPromptArgument>, ErrorValue> declared_prompt_arguments(PyObject* arguments) {
  std::vector<ch::McpPromptArgument> out;
  // None is the default of register_prompt's "arguments" and declares no arguments.
  if (arguments == Py_None) return out;
  // Adds the name of the parameter at fault to the exception. Errors in the sequence itself go
  // through here; those from reading a single dict are returned without the note.
  auto noted = [](ErrorValue e) {
    add_note_to_pending("while processing 'arguments'");
    return std::unexpected(std::move(e));
  };
  // A str is a sequence too, so it needs its own refusal: "abc" would otherwise be taken as three
  // elements and blamed on its first letter. Lists and tuples pass, whereas dicts and sets do not.
  if (PyUnicode_Check(arguments) || !PySequence_Check(arguments)) {
    if (PyUnicode_Check(arguments))
      type_error("Can't extract `str` to `Vec`").raise();
    else
      raise_type_mismatch(arguments, "Sequence");
    return noted(pending_error());
  }
  const Py_ssize_t n = PySequence_Size(arguments);
  if (n < 0) return noted(pending_error());
  for (Py_ssize_t i = 0; i < n; ++i) {
    // Each element is fetched as a new reference, so it stays alive while its dict is read. The
    // length was taken once above; if the sequence shrinks meanwhile, this fetch fails and the
    // error is reported.
    PyRef element = PyRef::steal(PySequence_GetItem(arguments, i));
    if (!element) return noted(pending_error());
    if (!PyDict_Check(element.get())) {
      raise_type_mismatch(element.get(), "dict");
      return noted(pending_error());
    }
    auto argument = declared_prompt_argument(element.get());
    if (!argument) return std::unexpected(std::move(argument.error()));
    out.push_back(std::move(*argument));
  }
  return out;
}

std::expected<void, ErrorValue> server_register_prompt(PyMcpServer& self, std::string name, PyRef handler,
                                                std::optional<std::string> description, PyRef arguments) {
  if (auto sync = refuse_async_handler(handler); !sync) return sync;
  // The declarations are read before the handler is moved and the prompt registered, so one bad
  // entry leaves the server without the prompt.
  auto declared = declared_prompt_arguments(arguments.get());
  if (!declared) return std::unexpected(std::move(declared.error()));
  self.server->register_prompt(std::move(name), python_prompt_handler(std::move(handler)), std::move(description),
                               std::move(*declared));
  return {};
}

// Each value kept when a str, else its str() text, or the empty text when str() fails.
std::expected<std::map<std::string, std::string>, ErrorValue> prompt_argument_values(const DictOrNone& arguments) {
  std::map<std::string, std::string> out;
  // No dict at all gives an empty map, the same as an empty dict.
  if (!arguments) return out;
  PyObject *key = nullptr, *value = nullptr;
  Py_ssize_t pos = 0;
  while (PyDict_Next(arguments->dict.get(), &pos, &key, &value)) {
    // Keys must already be strings and are not converted: {1: "x"} is an error, while {"n": 3}
    // gives "n" the text "3" and {"n": None} gives it "None".
    auto k = load_as<std::string>(key);
    if (!k) {
      add_note_to_pending("while processing 'arguments'");
      return std::unexpected(std::move(k.error()));
    }
    PyRef text = PyRef::steal(PyObject_Str(value));
    Loader<std::string> loader;
    if (text && loader.load(text.get())) {
      out[std::move(*k)] = loader.get();
    } else {
      // The failed str() must not leave an exception behind, or a later Python call would run with
      // it pending.
      PyErr_Clear();
      out[std::move(*k)] = std::string();
    }
  }
  return out;
}

std::expected<PyRef, ErrorValue> server_get_prompt(const PyMcpServer& self, std::string name, DictOrNone arguments) {
  // The values become plain C++ strings before the task starts, so the server holds no reference
  // to the caller's dict while the interpreter lock is released.
  auto values = prompt_argument_values(arguments);
  if (!values) return std::unexpected(std::move(values.error()));
  auto messages = run_server_operation(self.server->run_prompt(std::move(name), std::move(*values)));
  if (!messages) return std::unexpected(std::move(messages.error()));
  PyRef list = PyRef::steal(PyList_New(0));
  if (!list) return std::unexpected(pending_error());
  for (const ch::PromptMessage& m : *messages) {
    PyRef dict = PyRef::steal(PyDict_New());
    // The message text goes out as "content", the key under which the handler supplied it, so the
    // caller gets dicts of the shape the handler returned, without any extra keys.
    if (!dict || !put_dict_item(dict.get(), "role", to_py_object(m.role)) || !put_dict_item(dict.get(), "content", to_py_object(m.text)) ||
        PyList_Append(list.get(), dict.get()) < 0)
      return std::unexpected(pending_error());
  }
  return list;
}

std::expected<PyRef, ErrorValue> server_list_prompts(const PyMcpServer& self) {
  PyRef list = PyRef::steal(PyList_New(0));
  if (!list) return std::unexpected(pending_error());
  for (const ch::McpPrompt& p : self.server->prompts()) {
    // The inner list is finished first and then moved into the prompt's dict. Its entries use the
    // keys register_prompt reads, so they can be passed back to it: a None description is taken
    // there as absent.
    PyRef arguments = PyRef::steal(PyList_New(0));
    if (!arguments) return std::unexpected(pending_error());
    for (const ch::McpPromptArgument& a : p.arguments) {
      PyRef entry = PyRef::steal(PyDict_New());
      if (!entry || !put_dict_item(entry.get(), "name", to_py_object(a.name)) ||
          !put_dict_item(entry.get(), "description", to_py_object(a.description)) ||
          !put_dict_item(entry.get(), "required", to_py_object(a.required)) || PyList_Append(arguments.get(), entry.get()) < 0)
        return std::unexpected(pending_error());
    }
    PyRef dict = PyRef::steal(PyDict_New());
    if (!dict || !put_dict_item(dict.get(), "name", to_py_object(p.name)) || !put_dict_item(dict.get(), "description", to_py_object(p.description)) ||
        !put_dict_item(dict.get(), "arguments", std::move(arguments)) || PyList_Append(list.get(), dict.get()) < 0)
      return std::unexpected(pending_error());
  }
  return list;
}

bool server_remove_prompt(PyMcpServer& self, std::string name) { return self.server->remove_prompt(name); }

// ---- authentication

// The keys each dict is read for. Any other is refused: a misspelt "issuer" or "audience"
// would otherwise leave that check off for every token.
constexpr std::string_view kAuthConfigKeys[] = {"enabled", "methods"};
// "type" is listed although it has been read by the time the keys are checked, since it is still
// in the dict. A key that auth_method_of starts to read has to be added here too, or it will be
// refused.
constexpr std::string_view kJwtMethodKeys[] = {"type", "secret", "issuer", "audience"};
// Kept apart from the jwt list, so an "issuer" in an api_key method is refused and not silently
// ignored.
constexpr std::string_view kApiKeyMethodKeys[] = {"type", "keys"};

std::expected<ch::McpAuthMethod, ErrorValue> auth_method_of(PyObject* method) {
  if (!PyDict_Check(method)) return std::unexpected(value_error("each auth method must be a dict"));
  // The type is read before the key check because it decides which list of known keys applies. A
  // dict with no type is therefore reported as such, whatever else it holds.
  PyObject* type = dict_item(method, "type");
  if (type == nullptr) return std::unexpected(value_error("auth method missing required field: 'type'"));
  auto kind = load_as<std::string>(type);
  if (!kind) return std::unexpected(std::move(kind.error()));
  if (*kind == "jwt") {
    if (auto known = refuse_unknown_keys(method, "McpServer jwt auth method", kJwtMethodKeys); !known)
      return std::unexpected(std::move(known.error()));
    PyObject* secret = dict_item(method, "secret");
    if (secret == nullptr) return std::unexpected(value_error("jwt method missing required field: 'secret'"));
    ch::McpJwtMethod jwt;
    auto text = load_as<std::string>(secret);
    if (!text) return std::unexpected(std::move(text.error()));
    jwt.secret = std::move(*text);
    // Pairs each optional key with the field it fills, so both go through the same code. An absent
    // key leaves its field unset, while a present one must load as a string or the whole
    // configuration is refused.
    for (auto [key, slot] : {std::pair{"issuer", &jwt.issuer}, std::pair{"audience", &jwt.audience}}) {
      PyObject* value = dict_item(method, key);
      if (value == nullptr) continue;
      auto v = load_as<std::string>(value);
      if (!v) return std::unexpected(std::move(v.error()));
      *slot = std::move(*v);
    }
    return jwt;
  }
  if (*kind == "api_key") {
    if (auto known = refuse_unknown_keys(method, "McpServer api_key auth method", kApiKeyMethodKeys); !known)
      return std::unexpected(std::move(known.error()));
    PyObject* keys = dict_item(method, "keys");
    if (keys == nullptr) return std::unexpected(value_error("api_key method missing required field: 'keys'"));
    // The keys are loaded as a list of strings in one step, so a single entry of another type
    // refuses the method.
    auto list = load_as<std::vector<std::string>>(keys);
    if (!list) return std::unexpected(std::move(list.error()));
    return ch::McpApiKeyMethod{verided::auth::ApiKeyConfig::make(*list)};
  }
  // The comparison is exact, so "JWT" or "apikey" ends up here, and the message quotes what was
  // given.
  return std::unexpected(value_error(fmt::format("unknown auth method type: {}, expected 'api_key' or 'jwt'",
                                                 core::text_forms::string_debug(*kind))));
}

std::expected<ch::McpAuthenticator, ErrorValue> authenticator_of(PyObject* config) {
  if (auto known = refuse_unknown_keys(config, "McpServer auth config", kAuthConfigKeys); !known)
    return std::unexpected(std::move(known.error()));
  PyObject* enabled = dict_item(config, "enabled");
  // Both fields are required even when authentication is off: {"enabled": False} is refused for
  // its missing "methods", while {"enabled": False, "methods": []} is accepted.
  if (enabled == nullptr) return std::unexpected(value_error("auth config missing required field: 'enabled'"));
  auto flag = load_as<BoolArg>(enabled);
  if (!flag) return std::unexpected(std::move(flag.error()));
  PyObject* methods = dict_item(config, "methods");
  if (methods == nullptr) return std::unexpected(value_error("auth config missing required field: 'methods'"));
  // Any iterable will do, a tuple or a generator included, since the methods are read once and in
  // order.
  PyRef iterator = PyRef::steal(PyObject_GetIter(methods));
  if (!iterator) return std::unexpected(pending_error());
  std::vector<ch::McpAuthMethod> out;
  while (PyRef element = PyRef::steal(PyIter_Next(iterator.get()))) {
    auto method = auth_method_of(element.get());
    if (!method) return std::unexpected(std::move(method.error()));
    out.push_back(std::move(*method));
  }
  // PyIter_Next returns null both at the end and on an error, and only this check tells them
  // apart. Without it, a generator that raised after its first method would yield a configuration
  // with just that method.
  if (PyErr_Occurred()) return std::unexpected(pending_error());
  return ch::McpAuthenticator(flag->value, std::move(out));
}

// The whole configuration is read before it replaces the installed one.
std::expected<void, ErrorValue> server_with_auth(PyMcpServer& self, DictArg config) {
  // Built in a local first: an error in the second of two methods returns here, and the earlier
  // configuration stays in force.
  auto authenticator = authenticator_of(config.dict.get());
  if (!authenticator) return std::unexpected(std::move(authenticator.error()));
  self.auth = std::move(*authenticator);
  return {};
}

void server_disable_auth(PyMcpServer& self) {
  // Keeps the configured methods and changes only the flag. With nothing installed it stores a
  // disabled authenticator with no methods, so self.auth holds a value from then on.
  self.auth = ch::McpAuthenticator(false, self.auth ? self.auth->methods() : std::vector<ch::McpAuthMethod>{});
}

std::expected<PyRef, ErrorValue> server_authenticate(const PyMcpServer& self, std::optional<std::string> auth_header) {
  // When none is installed, a default-constructed authenticator answers instead. The conditional
  // yields a temporary that lives until the call returns, so the reference passed on stays valid.
  return authenticate_header(self.auth ? *self.auth : ch::McpAuthenticator(), auth_header);
}

// ---- stdio serving

constexpr const char* kVerifiedRefusal =
    "McpServer.serve_stdio(caller='verified'): the 'verified' caller posture exists in the server core, "
    "but no verified caller identity can be built from Python. Use caller='unauthenticated', which threads "
    "no identity and is fail-closed under a governance enforcer, or serve from the embedding application "
    "instead.";

std::expected<void, ErrorValue> server_serve_stdio(const PyMcpServer& self, std::string caller) {
  // Kept apart from the unknown names below: "verified" is a known posture that Python cannot use,
  // hence a RuntimeError, while a misspelt name is a ValueError. Both return before a runtime is
  // created.
  if (caller == "verified") return std::unexpected(runtime_error(kVerifiedRefusal));
  if (caller != "unauthenticated")
    return std::unexpected(value_error(fmt::format(
        "McpServer.serve_stdio(caller={}): unknown caller posture. Expected 'unauthenticated' or 'verified'.",
        core::text_forms::string_debug(caller))));
  async::RuntimeOptions options;
  // Serving gets a runtime of its own with two workers, not the shared one that reads and prompt
  // runs use. It is a local, so it lasts as long as this call and is torn down on return.
  options.worker_threads = 2;
  options.thread_name = "verided-mcp-io";
  auto runtime = async::Runtime::create(std::move(options));
  if (!runtime)
    return std::unexpected(runtime_error("McpServer.serve_stdio: the asynchronous runtime could not be built: " +
                                         runtime.error().message));
  // The core receives the shared pointer, so it works on the server this object holds and keeps it
  // alive while it serves.
  auto core = ch::build_core(self.server);
  // Blocks the calling Python thread until the session ends. A clean end returns None, and a
  // failure is raised as a RuntimeError with the method's name in front.
  auto done = block_on(**runtime, verided::mcp::serve_core_stdio(std::move(core), verided::mcp::StdioCaller::unauthenticated()));
  if (!done) return std::unexpected(runtime_error("McpServer.serve_stdio: " + done.error().to_string()));
  return {};
}

constexpr const char* kServerDoc =
    "A Model Context Protocol server built from Python.\n"
    "\n"
    "Register tools (Python callables), static and dynamic resources and\n"
    "prompts, choose a transport (\"stdio\", \"sse\" or \"http\") and its bind\n"
    "address, configure authentication, and serve the registered tools over\n"
    "stdio with ``serve_stdio``.\n"
    "\n"
    "Handlers are synchronous ``def`` functions, called on a worker thread and never\n"
    "awaited: registering an ``async def`` raises ValueError, and a coroutine returned\n"
    "at call time is closed unrun and answered with an error that says so.";

}  // namespace

}  // namespace verided::py::velder::mcp

namespace verided::py {

using namespace velder::mcp;

// Ties each Python name to a free function above. The argument lists follow the parameters after
// self in order, so a change to a signature needs the same change here. A bare string is a
// required argument, and arg(name, none) an optional one that arrives as an empty optional, or as
// None where the parameter is a PyRef.
ClassDef<PyMcpServer> PyClass<PyMcpServer>::define() {
  return ClassDef<PyMcpServer>("McpServer", kServerDoc)
      .constructor<&make_mcp_server>({"name", "version", arg("transport", none)})
      .method<&server_register_tool>("register_tool",
                              "Register a Python callable as an MCP tool.\n\n"
                              "A call's arguments are checked against ``schema`` (JSON Schema, Draft 2020-12)\n"
                              "before the callable runs, off the session's reader, and refused with -32602\n"
                              "naming the path of the fault: type (null only where the type names it; integer\n"
                              "takes 2.0 and integers of any size), enum, const, required, properties,\n"
                              "patternProperties, additionalProperties, propertyNames, minProperties,\n"
                              "maxProperties, dependentRequired, dependentSchemas, items, prefixItems,\n"
                              "minItems, maxItems, uniqueItems, contains, minContains, maxContains, minLength,\n"
                              "maxLength, pattern, minimum, maximum, exclusiveMinimum, exclusiveMaximum,\n"
                              "multipleOf (numbers compared exactly, as written), allOf, anyOf, oneOf, not,\n"
                              "if/then/else and $ref within the schema (percent-encoded pointers and $anchor),\n"
                              "at every depth; the schema's numbers, like the arguments', are exact (a minimum of\n"
                              "2**64 + 1 refuses 2**64). A check that cannot be decided (a $ref that leads nowhere\n"
                              "or back to the same value, a pattern whose match could not finish) refuses the call.\n"
                              "A check that takes more work than its budget refuses the call: ``check_steps``\n"
                              "(default 100000) is that budget, 64 more steps coming for each value the arguments\n"
                              "hold. A number beyond a double's range not written as an integer (1e400) is refused.\n"
                              "Other keywords (format, default, title, ...) are not checked. A call without\n"
                              "arguments hands the callable an empty dict.",
                              {"name", "description", "handler", arg("schema", none), arg("check_steps", none)})
      .method<&server_serve_stdio>("serve_stdio",
                            "Serve the registered tools, resources and prompts over stdin and stdout\n"
                            "until the peer closes stdin. ``caller`` must be 'unauthenticated'.",
                            {"caller"})
      .method<&server_tool_count>("tool_count", "The number of registered tools.")
      .getter<&server_name>("name", "The server name.")
      .getter<&server_version>("version", "The server version.")
      .method<&server_transport>("transport", "The transport: \"stdio\", \"sse\" or \"http\".")
      .method<&server_set_transport>("set_transport",
                              "Select the transport; resets the bind address to its default.", {"transport"})
      .method<&set_bind_address>("set_sse_config", "Set the bind host and port.", {"host", "port"})
      .method<&set_bind_address>("set_http_config", "Set the bind host and port.", {"host", "port"})
      .method<&server_transport_config>("get_transport_config", "The bind address as a dict with \"host\" and \"port\".")
      .method<&server_with_auth>("with_auth", "Install the authentication configuration from a dict.", {"config"})
      .method<&server_disable_auth>("disable_auth", "Switch authentication off.")
      .method<&server_authenticate>("authenticate", "Check an Authorization header value.", {arg("auth_header", none)})
      .method<&server_register_resource>("register_resource", "Register a resource with fixed content.",
                                  {"uri", "name", "content", arg("description", none), arg("mime_type", none)})
      .method<&server_register_dynamic_resource>("register_dynamic_resource",
                                          "Register a resource whose text a Python callable produces.",
                                          {"uri", "name", "handler", arg("description", none), arg("mime_type", none)})
      .method<&server_resource_count>("resource_count", "The number of registered resources.")
      .method<&server_list_resources>("list_resources", "The registered resources as dicts, in registration order.")
      .method<&server_read_resource>("read_resource", "Read a resource by URI.", {"uri"})
      .method<&server_remove_resource>("remove_resource", "Remove every resource with the URI.", {"uri"})
      .method<&server_register_prompt>("register_prompt", "Register a prompt whose messages a Python callable produces.",
                                {"name", "handler", arg("description", none), arg("arguments", none)})
      .method<&server_prompt_count>("prompt_count", "The number of registered prompts.")
      .method<&server_list_prompts>("list_prompts", "The registered prompts as dicts, in registration order.")
      .method<&server_get_prompt>("get_prompt", "Run a prompt with its arguments.", {"name", arg("arguments", none)})
      .method<&server_remove_prompt>("remove_prompt", "Remove every prompt with the name.", {"name"})
      .repr<&server_repr>();
}

}  // namespace verided::py
