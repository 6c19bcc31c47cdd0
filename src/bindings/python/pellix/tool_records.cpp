/*
 * Exposes the native record of one finished tool call as the Python class ToolCallResult. The
 * constructor turns the Python content into a native value and the content getter turns it back,
 * while the id, name and error flag are kept as native strings and a bool. The definition at the
 * end binds these functions and lets Python derive from the class.
 */
#include "bindings/python/pellix/tool_records.hpp"

#include <string>
#include <utility>

#include "bindings/python/frame/value_convert.hpp"

namespace verided::py::pellix {

namespace llm = ::verided::pellix::llm;

namespace tool_records_ops {
namespace {

constexpr const char kToolResultDoc[] =
    "The result of executing a single tool call.\n"
    "\n"
    "Attributes:\n"
    "    call_id (str): The ID of the tool call this result corresponds to.\n"
    "    tool_name (str): Name of the tool that was called.\n"
    "    content: The content returned by the tool.\n"
    "    is_error (bool): Whether the tool returned an error.";

// The flag is converted before the content: a wrong flag is reported even when the
// content could not be converted either.
std::expected<PyToolCallResult, ErrorValue> make_tool_result(std::string call_id, std::string tool_name,
                                                             PyRef content, bool is_error) {
  auto value = py_to_value(content.get());
  // py_to_value leaves a Python exception set when it cannot convert the content; that exception
  // is passed on.
  if (!value) return std::unexpected(pending_error());
  // Filled by position. The first two fields are both strings, so the compiler would not notice if
  // they were swapped.
  return PyToolCallResult{llm::ToolResult{std::move(call_id), std::move(tool_name), std::move(*value), is_error}};
}

std::string result_call_id(const PyToolCallResult& r) { return r.result.call_id; }
std::string result_tool_name(const PyToolCallResult& r) { return r.result.tool_name; }
// Converts anew on each read, so a list given to the constructor comes back as a different object.
PyRef result_content(const PyToolCallResult& r) { return value_to_py(r.result.content); }
bool result_is_error(const PyToolCallResult& r) { return r.result.is_error; }

// Leaves the content out. A good "echo" call reads "ToolCallResult(call_id='call-1',
// tool_name='echo', is_error=false)".
std::string result_repr(const PyToolCallResult& r) {
  return "ToolCallResult(call_id='" + r.result.call_id + "', tool_name='" + r.result.tool_name +
         "', is_error=" + (r.result.is_error ? "true" : "false") + ")";
}

}  // namespace
}  // namespace tool_records_ops

}  // namespace verided::py::pellix

namespace verided::py {

ClassDef<pellix::PyToolCallResult> PyClass<pellix::PyToolCallResult>::define() {
  using namespace pellix::tool_records_ops;
  return ClassDef<pellix::PyToolCallResult>("ToolCallResult", kToolResultDoc)
      .constructor<&make_tool_result>({"call_id", "tool_name", "content", arg("is_error", false)})
      .getter<&result_call_id>("call_id", "The ID of the tool call this result corresponds to.")
      .getter<&result_tool_name>("tool_name", "Name of the tool that was called.")
      .getter<&result_content>("content", "The content returned by the tool.")
      .getter<&result_is_error>("is_error", "Whether the tool returned an error.")
      .repr<&result_repr>()
      .subclassable();
}

}  // namespace verided::py
