/*
 * Carries JSON values between Python objects and the protocol's own JSON type, and reads
 * task-state spellings. Python values are written out as text by json_dumps and parsed again, so
 * both the writer's and the parser's rules apply. On the way back, large unsigned numbers are
 * turned into floats before the Python objects are built.
 */
#include "bindings/python/a2a/a2a_json.hpp"

#include <cstdint>
#include <string>
#include <vector>

#include "a2a/error.hpp"
#include "bindings/python/frame/everyday_values.hpp"
#include "bindings/python/frame/py_calls.hpp"
#include "bindings/python/frame/value_convert.hpp"
#include "core/json/reader.hpp"

namespace verided::py::a2a {

namespace {

// The nine spellings in the order the protocol lists them, which is not the enumeration's.
constexpr std::string_view kStateSpellings[]{
    "TASK_STATE_UNSPECIFIED", "TASK_STATE_SUBMITTED", "TASK_STATE_WORKING",
    "TASK_STATE_INPUT_REQUIRED", "TASK_STATE_AUTH_REQUIRED", "TASK_STATE_COMPLETED",
    "TASK_STATE_FAILED", "TASK_STATE_CANCELED", "TASK_STATE_REJECTED"};

}  // namespace

std::span<const std::string_view> task_state_values() { return kStateSpellings; }

std::optional<core::json::Json> protocol_json(PyObject* object) {
  PyRef text = json_dumps(object);
  if (!text) return std::nullopt;
  Py_ssize_t size = 0;
  // The pointer refers to a buffer owned by the str object, so text must stay alive until the
  // parse is done.
  const char* data = PyUnicode_AsUTF8AndSize(text.get(), &size);
  if (data == nullptr) return std::nullopt;
  auto parsed = core::json::parse(std::string_view(data, static_cast<std::size_t>(size)));
  if (!parsed) {
    value_error("value is not JSON-serializable: " + parsed.error().to_string()).raise();
    return std::nullopt;
  }
  return std::move(*parsed);
}

namespace {

// The protocol's numbers as a2a-sdk reads them: an unsigned integer of 2^63 or more becomes
// the nearest float, as it always has on this road.
core::json::Json as_peer_reads(const core::json::Json& value) {
  using core::json::Json;
  switch (value.kind()) {
    case Json::Kind::UInt:
      // 9223372036854775807 stays an integer; 9223372036854775808, which is 2^63, becomes the
      // float 9.223372036854775808e18. Larger values may lose their low digits.
      return value.as_uint() >= (std::uint64_t{1} << 63) ? Json(static_cast<double>(value.as_uint())) : value;
    case Json::Kind::Array: {
      Json::Array items;
      for (const Json& item : value.as_array()) items.push_back(as_peer_reads(item));
      return Json(std::move(items));
    }
    case Json::Kind::Object: {
      std::vector<Json::Member> members;
      for (const auto& [key, member] : value.as_object()) members.emplace_back(key, as_peer_reads(member));
      return Json(core::json::JsonObject::from_sorted(std::move(members)));
    }
    default:
      return value;
  }
}

}  // namespace

PyRef protocol_py(const core::json::Json& value) { return json_value_to_py(as_peer_reads(value)); }

std::expected<verided::a2a::A2ATaskState, ErrorValue> read_task_state(std::string_view text) {
  // Wrapping the text as a JSON string lets the wire reader decide, so Python and the wire accept
  // the same spellings.
  auto state = verided::a2a::deserialize_state(core::json::Json(std::string(text)));
  if (state) return *state;
  std::vector<std::string> spellings(std::begin(kStateSpellings), std::end(kStateSpellings));
  return std::unexpected(value_error("'" + std::string(text) + "' is not an A2A TaskState; expected one of " +
                                     verided::a2a::bracketed_list(spellings)));
}

}  // namespace verided::py::a2a
