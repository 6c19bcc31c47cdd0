/*
 * Gives Python the A2A parts, messages, artifacts, task statuses and tasks as thin wrappers around
 * protocol records. Dicts come in through json_arg, are checked and then read into a record;
 * getters and to_dict build new values from it, so changing a returned list or dict leaves the
 * record as it was. The message constructor and its from_dict meet in one check on the JSON form.
 * The class definitions at the end bind these functions to their Python names, and message_of and
 * task_of copy a record back out for C++ callers.
 */
#include "bindings/python/a2a/a2a_records.hpp"

#include <optional>
#include <string>
#include <vector>

#include "a2a/validate.hpp"
#include "bindings/python/a2a/a2a_errors.hpp"
#include "bindings/python/a2a/a2a_json.hpp"
#include "core/text_forms.hpp"

namespace verided::py::a2a {

namespace {

namespace wire = verided::a2a;
using core::json::Json;
// The error side comes in two forms: pending_error marks a Python exception that is already set,
// while value_error describes one that still has to be raised.
template <class T>
using Made = std::expected<T, ErrorValue>;

// ---- shared steps ----

Made<Json> json_arg(const PyRef& value) {
  // protocol_json has already set the exception, so the marker is enough; a new error here would
  // hide the one json.dumps raised.
  auto json = protocol_json(value.get());
  if (!json) return std::unexpected(pending_error());
  return std::move(*json);
}

// Takes the same road as other protocol values, so an unsigned number of 2^63 or more inside a
// data part reaches Python as a float.
Made<PyRef> as_dict(const Json& value) {
  PyRef out = protocol_py(value);
  if (!out) return std::unexpected(pending_error());
  return out;
}

std::string quoted(std::string_view text) { return core::text_forms::string_debug(text); }

Json parts_json(const std::vector<wire::A2APart>& parts) {
  Json::Array out;
  for (const auto& p : parts) out.push_back(wire::part_to_json(p));
  return Json(std::move(out));
}

// Copies each record, so the part objects stay usable after the message or artifact they came from
// is gone.
std::vector<PyA2APart> part_objects(const std::vector<wire::A2APart>& parts) {
  std::vector<PyA2APart> out;
  out.reserve(parts.size());
  for (const auto& p : parts) out.push_back(PyA2APart{p});
  return out;
}

// Takes the wrappers by value so that it can move the contents out; a large raw part is not copied
// again on its way into the record.
std::vector<wire::A2APart> part_records(std::vector<PyA2APart> parts) {
  std::vector<wire::A2APart> out;
  out.reserve(parts.size());
  for (auto& p : parts) out.push_back(std::move(p.part));
  return out;
}

// ---- A2APart ----

PyA2APart text_part(std::string text) { return PyA2APart{wire::A2APart{wire::A2APart::Text{std::move(text)}}}; }
// The named constructors run no wire check: the content variant holds one alternative at a time,
// so a part with two contents cannot be formed here.
PyA2APart url_part(std::string url) { return PyA2APart{wire::A2APart{wire::A2APart::Url{std::move(url)}}}; }
PyA2APart raw_part(std::vector<std::uint8_t> data) {
  // The iterator pair sets the string's length, so zero bytes inside the data are kept.
  return PyA2APart{wire::A2APart{wire::A2APart::Raw{std::string(data.begin(), data.end())}}};
}
Made<PyA2APart> data_part(PyRef value) {
  auto json = json_arg(value);
  if (!json) return std::unexpected(std::move(json.error()));
  return PyA2APart{wire::A2APart{wire::A2APart::Data{std::move(*json)}}};
}

Made<PyA2APart> part_from_dict(PyRef value) {
  auto json = json_arg(value);
  if (!json) return std::unexpected(std::move(json.error()));
  // A failed conversion and a failed check end differently: the first passes on the exception
  // already pending, the second raises A2AValidationError with its violations list.
  auto part = wire::validate_and_read_part(*json);
  if (!part) return std::unexpected(validation_failure(part.error()));
  return PyA2APart{std::move(*part)};
}

Made<PyRef> part_to_dict(const PyA2APart& self) { return as_dict(wire::part_to_json(self.part)); }

std::string part_kind(const PyA2APart& self) {
  // Indexed by the variant's alternative number, so the order here must match the order of the
  // alternatives in the content variant. Index 2 has to be the URL alternative, for instance, and
  // a new alternative needs an entry here or the lookup runs past the end.
  static constexpr std::string_view kKinds[]{"text", "raw", "url", "data"};
  return std::string(kKinds[self.part.content.index()]);
}

std::optional<std::string> part_text(const PyA2APart& self) {
  // A text part with empty text gives "", while the other kinds give None, so Python code should
  // compare with None and not test for truth.
  if (const auto* t = std::get_if<wire::A2APart::Text>(&self.part.content)) return t->text;
  return std::nullopt;
}

std::optional<std::string> part_media_type(const PyA2APart& self) { return self.part.media_type; }
std::string part_repr(const PyA2APart& self) { return "A2APart(kind=" + quoted(part_kind(self)) + ")"; }

// ---- A2AMessage ----

Made<PyA2AMessage> message_from_json(const Json& json) {
  // The constructor and from_dict both end here, so a rule added to the wire check holds for both.
  auto message = wire::validate_and_read_message(json);
  if (!message) return std::unexpected(validation_failure(message.error()));
  return PyA2AMessage{std::move(*message)};
}

Made<PyA2AMessage> make_message(std::string message_id, std::string role, std::vector<PyA2APart> parts,
                                std::optional<std::string> context_id, std::optional<std::string> task_id) {
  // The arguments become a JSON object first because the role arrives as free text: a misspelt
  // role can stand in JSON and be reported as a violation, but the typed record holds a role
  // value, not text.
  Json::Object object;
  object.insert("messageId", Json(std::move(message_id)));
  object.insert("role", Json(std::move(role)));
  object.insert("parts", parts_json(part_records(std::move(parts))));
  // An absent id leaves its member out instead of writing null, so the checker sees what it would
  // see for a dict without that key. An empty string counts as present and is written.
  if (context_id) object.insert("contextId", Json(std::move(*context_id)));
  if (task_id) object.insert("taskId", Json(std::move(*task_id)));
  return message_from_json(Json(std::move(object)));
}

Made<PyA2AMessage> message_from_dict(PyRef value) {
  auto json = json_arg(value);
  if (!json) return std::unexpected(std::move(json.error()));
  return message_from_json(*json);
}

Made<PyRef> message_to_dict(const PyA2AMessage& self) { return as_dict(self.message.serialize()); }
std::string message_id(const PyA2AMessage& self) { return self.message.message_id; }
std::string message_role(const PyA2AMessage& self) { return std::string(wire::role_name(self.message.role)); }
std::optional<std::string> message_context(const PyA2AMessage& self) { return self.message.context_id; }
std::optional<std::string> message_task(const PyA2AMessage& self) { return self.message.task_id; }
// Each read builds the parts anew, so appending to the returned list does not add a part to the
// message.
std::vector<PyA2APart> message_parts(const PyA2AMessage& self) { return part_objects(self.message.parts); }
std::string message_repr(const PyA2AMessage& self) {
  return "A2AMessage(message_id=" + quoted(self.message.message_id) +
         ", parts=" + std::to_string(self.message.parts.size()) + ")";
}

// ---- A2AArtifact ----

Made<PyA2AArtifact> make_artifact(std::string artifact_id, std::vector<PyA2APart> parts,
                                  std::optional<std::string> name) {
  wire::A2AArtifact artifact;
  artifact.artifact_id = std::move(artifact_id);
  artifact.name = std::move(name);
  artifact.parts = part_records(std::move(parts));
  // The order is the reverse of make_message: the record is filled first and its serialized form
  // is checked, as the arguments already have the record's types. The record is moved into the
  // wrapper after the check, because serialize still reads it.
  if (auto checked = wire::validate_artifact(artifact.serialize()); !checked) {
    return std::unexpected(validation_failure(checked.error()));
  }
  return PyA2AArtifact{std::move(artifact)};
}

Made<PyA2AArtifact> artifact_from_dict(PyRef value) {
  auto json = json_arg(value);
  if (!json) return std::unexpected(std::move(json.error()));
  // The check runs before the reader because it can name the offending fields, while the reader
  // reports one text. Should a checked artifact still fail to read, a plain ValueError without
  // violations is raised; since A2AValidationError derives from ValueError, one except clause can
  // cover both.
  if (auto checked = wire::validate_artifact(*json); !checked) return std::unexpected(validation_failure(checked.error()));
  auto artifact = wire::A2AArtifact::deserialize(*json);
  if (!artifact) return std::unexpected(value_error("artifact failed to parse: " + artifact.error()));
  return PyA2AArtifact{std::move(*artifact)};
}

Made<PyRef> artifact_to_dict(const PyA2AArtifact& self) { return as_dict(self.artifact.serialize()); }
std::string artifact_id(const PyA2AArtifact& self) { return self.artifact.artifact_id; }
std::optional<std::string> artifact_name(const PyA2AArtifact& self) { return self.artifact.name; }
std::vector<PyA2APart> artifact_parts(const PyA2AArtifact& self) { return part_objects(self.artifact.parts); }
std::string artifact_repr(const PyA2AArtifact& self) {
  return "A2AArtifact(artifact_id=" + quoted(self.artifact.artifact_id) + ")";
}

// ---- A2ATaskStatus ----

std::string status_state(const PyA2ATaskStatus& self) { return std::string(wire::state_name(self.status.state)); }
std::optional<std::string> status_timestamp(const PyA2ATaskStatus& self) {
  if (!self.status.timestamp) return std::nullopt;
  // Cuts the fraction before writing, so 12:00:05.900 reads as 12:00:05. floor rounds toward the
  // earlier second, also before the epoch: half a second before it becomes one second before,
  // where a plain duration_cast would give the epoch itself. to_dict does not pass through here.
  const auto whole = std::chrono::floor<std::chrono::seconds>(*self.status.timestamp);
  return wire::write_timestamp(whole);
}
std::optional<PyA2AMessage> status_message(const PyA2ATaskStatus& self) {
  if (!self.status.message) return std::nullopt;
  return PyA2AMessage{*self.status.message};
}
bool status_terminal(const PyA2ATaskStatus& self) { return wire::is_terminal(self.status.state); }
std::string status_repr(const PyA2ATaskStatus& self) {
  // Uses state_display where the state getter uses state_name, so code that needs the wire
  // spelling should read the getter and not the repr.
  return "A2ATaskStatus(state=" + std::string(wire::state_display(self.status.state)) + ")";
}

// ---- A2ATask ----

ErrorValue missing_task_fields(const std::vector<std::string>& names) {
  std::string message = "task is missing required field(s): ";
  wire::A2AError error{{}, {}, wire::A2AErrorCode::InvalidParams};
  std::vector<wire::FieldViolation> violations;
  // One pass builds the message and the violations together. If both names are missing, the
  // message ends in "id, status" and the pairs are ("task.id", "required field is missing") and
  // ("task.status", "required field is missing").
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) message += ", ";
    message += names[i];
    violations.emplace_back("task." + names[i], "required field is missing");
  }
  error.message = std::move(message);
  // validation_failure collects its pairs from the error's details, so without this detail the
  // exception would have the message but an empty violations list. The InvalidParams code is not
  // copied to the Python exception.
  error.details.push_back(wire::bad_request_error(violations));
  return validation_failure(error);
}

Made<PyA2ATask> task_from_dict(PyRef value) {
  auto json = json_arg(value);
  if (!json) return std::unexpected(std::move(json.error()));
  std::vector<std::string> missing;
  for (const char* name : {"id", "status"}) {
    // Both names are tested before reporting, so a caller learns of both at once. A value that is
    // no object, such as a list, counts as missing both. A member that is present but null passes
    // this test and is left to deserialize.
    if (!json->is_object() || json->find(name) == nullptr) missing.emplace_back(name);
  }
  if (!missing.empty()) return std::unexpected(missing_task_fields(missing));
  auto task = wire::A2ATask::deserialize(*json);
  // The reader's failure is a plain text with no field list, so it becomes a ValueError and not an
  // A2AValidationError.
  if (!task) return std::unexpected(value_error("task failed to parse: " + task.error()));
  return PyA2ATask{std::move(*task)};
}

Made<PyRef> task_to_dict(const PyA2ATask& self) { return as_dict(self.task.serialize()); }
std::string task_id(const PyA2ATask& self) { return self.task.id; }
std::string task_context(const PyA2ATask& self) { return self.task.context_id; }
PyA2ATaskStatus task_status(const PyA2ATask& self) { return PyA2ATaskStatus{self.task.status}; }
std::optional<std::vector<PyA2AArtifact>> task_artifacts(const PyA2ATask& self) {
  if (!self.task.artifacts) return std::nullopt;
  std::vector<PyA2AArtifact> out;
  for (const auto& a : *self.task.artifacts) out.push_back(PyA2AArtifact{a});
  return out;
}
std::optional<std::vector<PyA2AMessage>> task_history(const PyA2ATask& self) {
  if (!self.task.history) return std::nullopt;
  std::vector<PyA2AMessage> out;
  for (const auto& m : *self.task.history) out.push_back(PyA2AMessage{m});
  return out;
}
std::string task_repr(const PyA2ATask& self) {
  return "A2ATask(id=" + quoted(self.task.id) + ", state=" + std::string(wire::state_display(self.task.status.state)) +
         ")";
}

// Tells whether the object is an instance of T's Python class, subclasses included, and copies its
// value into out if so. On false, out is unchanged.
template <class T>
bool record_of(PyObject* object, T& out) {
  PyTypeObject* type = type_object<T>();
  if (type == nullptr) {
    // A failed type lookup counts as "not this type". The error must be cleared, because the
    // caller gets a plain false and would otherwise go on with an unrelated exception pending.
    PyErr_Clear();
    return false;
  }
  if (!PyObject_TypeCheck(object, type)) return false;
  // Copies the value, since the Python object keeps its own record and may be used again.
  out = Instance<T>::of(object)->value();
  return true;
}

constexpr const char* kMessageDoc =
    "A message between a client and an agent (spec section 4.1.4).\n\n"
    "Constructing one validates it, so an invalid message is refused where it is built\n"
    "rather than where it is sent.\n\n"
    "Raises:\n"
    "    A2AValidationError: when `parts` is empty, a part carries zero or more than one of\n"
    "        text/raw/url/data, or `role` is not one of ROLE_UNSPECIFIED / ROLE_USER /\n"
    "        ROLE_AGENT. The `violations` attribute names every offending field.";

constexpr const char* kArtifactDoc =
    "A resource an agent produced during a task (spec section 4.1.7).\n\n"
    "Raises:\n"
    "    A2AValidationError: when `parts` is empty or a part violates the oneof.";

constexpr const char* kPartDoc =
    "One content part of a message or artifact (spec section 4.1.6).\n\n"
    "A Part carries exactly one of `text`, `raw`, `url`, `data`. There is no general\n"
    "constructor, only the four named ones: four optional arguments would make the\n"
    "zero-content and two-content cases representable.";

// Shared endings for the method docs. The part and the task write their own from_dict text because
// their errors are described differently; the to_dict ending serves all four classes that have
// that method.
constexpr const char* kFromDictErrors = "\n\n# Errors\n\n`A2AValidationError` naming every offending field.";
constexpr const char* kToDictErrors = "\n\n# Errors\n\n`ValueError` on a serialization failure.";

}  // namespace

// Wraps the record as it stands, with no validation, so unlike on the Python constructor's path
// the caller answers for the message's content.
PyObject* new_message_object(const wire::A2AMessage& message) {
  return ToPython<PyA2AMessage>::convert(PyA2AMessage{message});
}
// Moving out of held does not empty the Python object, because record_of filled it with a copy.
// The caller's out changes on success alone; task_of follows the same pattern.
bool message_of(PyObject* object, wire::A2AMessage& out) {
  PyA2AMessage held;
  if (!record_of(object, held)) return false;
  out = std::move(held.message);
  return true;
}
bool task_of(PyObject* object, wire::A2ATask& out) {
  PyA2ATask held;
  if (!record_of(object, held)) return false;
  out = std::move(held.task);
  return true;
}

}  // namespace verided::py::a2a

namespace verided::py {

using namespace std::string_literals;

ClassDef<a2a::PyA2APart> PyClass<a2a::PyA2APart>::define() {
  using namespace a2a;
  // Being static, the composed texts outlive this call, so the c_str() pointers given to the
  // definition stay valid after it returns. The other definitions rely on the same rule.
  static const std::string to_dict_doc = "The part as a wire-shaped dict."s + kToDictErrors;
  static const std::string from_dict_doc =
      "Parse a part from a wire-shaped dict, ENFORCING the oneof.\n\n"
      "# Errors\n\n"
      "`A2AValidationError` when the dict carries zero or more than one of `text`, `raw`,\n"
      "`url`, `data`, or a member of the wrong JSON type. The checks run before the reading,\n"
      "because the reader settles a part with several contents by priority; the one part\n"
      "reader serves both this method and the protocol service.";
  ClassDef<PyA2APart> def("verided._verided.A2APart", kPartDoc);
  def.not_instantiable()
      .static_method<&text_part>("text",
                                 "A text part.\n\n# Errors\n\nA non-`str` argument raises `TypeError` from argument "
                                 "conversion, not a data-model refusal, by the same convention as anywhere else in "
                                 "Python: only a value that converts and then violates the model is an "
                                 "`A2AValidationError`.",
                                 {"text"})
      .static_method<&url_part>("url", "A part referencing content by URL.", {"url"})
      .static_method<&raw_part>("raw", "A part carrying inline bytes (base64-encoded on the wire).", {"data"})
      .static_method<&data_part>("data", "A structured-data part.\n\n# Errors\n\n`ValueError` when the value is not "
                                         "JSON-serializable.",
                                 {"value"})
      .static_method<&part_from_dict>("from_dict", from_dict_doc.c_str(), {"value"})
      .method<&part_to_dict>("to_dict", to_dict_doc.c_str())
      .getter<&part_kind>("kind", "Which content field this part carries: \"text\", \"raw\", \"url\" or \"data\".")
      .getter<&part_text>("text_value", "The text, or `None` when this is not a text part.")
      .getter<&part_media_type>("media_type", "The media type, when the part declares one.")
      .repr<&part_repr>();
  return def;
}

ClassDef<a2a::PyA2AMessage> PyClass<a2a::PyA2AMessage>::define() {
  using namespace a2a;
  static const std::string to_dict_doc = "The message as a wire-shaped dict."s + kToDictErrors;
  static const std::string from_dict_doc = "Parse and strictly validate a message from a wire-shaped dict."s + kFromDictErrors;
  ClassDef<PyA2AMessage> def("verided._verided.A2AMessage", kMessageDoc);
  // The names pair by position with make_message's parameters, so both lists must change together.
  // The two ids default to none and then arrive as empty optionals.
  def.constructor<&make_message>({"message_id", "role", "parts", arg("context_id", none), arg("task_id", none)})
      .static_method<&message_from_dict>("from_dict", from_dict_doc.c_str(), {"value"})
      .method<&message_to_dict>("to_dict", to_dict_doc.c_str())
      .getter<&message_id>("message_id", "The message id.")
      .getter<&message_role>("role", "The ProtoJSON role spelling.")
      .getter<&message_context>("context_id", "The conversation this message belongs to, when it names one.")
      .getter<&message_task>("task_id", "The task this message belongs to, when it names one.")
      .getter<&message_parts>("parts", "The content parts.")
      .repr<&message_repr>();
  return def;
}

ClassDef<a2a::PyA2AArtifact> PyClass<a2a::PyA2AArtifact>::define() {
  using namespace a2a;
  static const std::string to_dict_doc = "The artifact as a wire-shaped dict."s + kToDictErrors;
  static const std::string from_dict_doc =
      "Parse and strictly validate an artifact from a wire-shaped dict."s + kFromDictErrors;
  ClassDef<PyA2AArtifact> def("verided._verided.A2AArtifact", kArtifactDoc);
  // The order follows make_artifact, with the optional name last so that it can be left out.
  def.constructor<&make_artifact>({"artifact_id", "parts", arg("name", none)})
      .static_method<&artifact_from_dict>("from_dict", from_dict_doc.c_str(), {"value"})
      .method<&artifact_to_dict>("to_dict", to_dict_doc.c_str())
      .getter<&artifact_id>("artifact_id", "The artifact id.")
      .getter<&artifact_name>("name", "The artifact's name, when it has one.")
      .getter<&artifact_parts>("parts", "The content parts.")
      .repr<&artifact_repr>();
  return def;
}

ClassDef<a2a::PyA2ATaskStatus> PyClass<a2a::PyA2ATaskStatus>::define() {
  using namespace a2a;
  ClassDef<PyA2ATaskStatus> def("verided._verided.A2ATaskStatus", "A task's status at a point in time (spec section 4.1.2).");
  // Neither a constructor nor a from_dict is bound: here a status is reached through a task's
  // status getter, which wraps a copy.
  def.not_instantiable()
      .getter<&status_state>("state", "The ProtoJSON state spelling.")
      .getter<&status_timestamp>("timestamp", "The RFC 3339 UTC timestamp, when the status carries one.")
      .getter<&status_message>("message",
                               "The explanatory message, when the status carries one.\n\n"
                               "An `AUTH_REQUIRED` or `INPUT_REQUIRED` status without one tells a client that\n"
                               "something is needed, not what.")
      .getter<&status_terminal>("is_terminal", "Whether this status permits no further transitions.")
      .repr<&status_repr>();
  return def;
}

ClassDef<a2a::PyA2ATask> PyClass<a2a::PyA2ATask>::define() {
  using namespace a2a;
  static const std::string to_dict_doc = "The task as a wire-shaped dict."s + kToDictErrors;
  ClassDef<PyA2ATask> def("verided._verided.A2ATask", "The unit of work an A2A agent tracks (spec section 4.1.1).");
  // With no constructor bound, Python code that builds its own task goes through from_dict and so
  // through the test for id and status.
  def.not_instantiable()
      .static_method<&task_from_dict>("from_dict",
                                      "Parse a task from a wire-shaped dict.\n\n# Errors\n\n`A2AValidationError` when "
                                      "a required field is missing; `ValueError` when the shape does not parse.",
                                      {"value"})
      .method<&task_to_dict>("to_dict", to_dict_doc.c_str())
      .getter<&task_id>("id", "The task id.")
      .getter<&task_context>("context_id", "The conversation this task belongs to.")
      .getter<&task_status>("status", "The current status.")
      .getter<&task_artifacts>("artifacts",
                               "The artifacts produced so far.\n\n"
                               "`None` means the server did not include them, not that the task produced none:\n"
                               "`ListTasks(includeArtifacts=False)` omits the field, and an empty list would be a\n"
                               "different and false claim.")
      .getter<&task_history>("history",
                             "The message history.\n\n"
                             "`None` means the server did not include it: `historyLength=0` omits the field\n"
                             "rather than emitting an empty list.")
      .repr<&task_repr>();
  return def;
}

}  // namespace verided::py
