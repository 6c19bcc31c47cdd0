/*
 * Exposes the native text formatters to Python as static methods of one class; the wrappers
 * convert arguments and pass them on, hold no state and do no formatting of their own beyond a
 * fixed repr.
 */
#include "bindings/python/pellix/ux_helper.hpp"

#include <cstdint>
#include <string>

#include "bindings/python/frame/count_arg.hpp"
#include "pellix/agents/dx/ux_helper.hpp"

namespace verided::py::pellix {

namespace ux_ops {
namespace {

using Formatters = ::verided::pellix::agents::dx::UXHelper;

constexpr const char kUxDoc[] =
    "UX formatting utilities for agent interfaces.\n"
    "\n"
    "All methods are static -- no instance needed.\n"
    "\n"
    "Example::\n"
    "\n"
    "    UXHelper.format_progress(50, 100)  # '[=========>          ] 50% (50/100)'\n"
    "    UXHelper.format_response(\"Hello world\", 5)  # 'Hello...'";

// An instance carries no data; the constructor lets UXHelper() work although the formatters need
// no object.
PyUXHelper make_ux_helper() { return {}; }

// The length is read as a 64-bit count and then cast to size_t for the native formatter. Where
// size_t is 64 bits wide, no value is lost.
std::string format_response(std::string response, CountArg<std::uint64_t> max_length) {
  return Formatters::format_response(response, static_cast<std::size_t>(max_length));
}
// Both numbers are passed on unchanged, so a total of zero or a current above total is left to the
// native formatter.
std::string format_progress(std::uint32_t current, std::uint32_t total) {
  return Formatters::format_progress(current, total);
}
std::string format_agent_card(std::string name, std::string description, std::string model) {
  return Formatters::format_agent_card(name, description, model);
}
std::string summarize_long_text(std::string text, CountArg<std::uint64_t> max_sentences) {
  return Formatters::summarize_long_text(text, static_cast<std::size_t>(max_sentences));
}
std::string format_error(std::string error_message) { return Formatters::format_error(error_message); }
std::string ux_repr(const PyUXHelper&) { return "UXHelper()"; }

}  // namespace
}  // namespace ux_ops

}  // namespace verided::py::pellix

namespace verided::py {

// The names in each list pair with the C++ parameters by position. Swapping current and total for
// format_progress would still compile, since both are 32-bit integers, and would turn 50 of 100
// into 100 of 50.
ClassDef<pellix::PyUXHelper> PyClass<pellix::PyUXHelper>::define() {
  using namespace pellix::ux_ops;
  return ClassDef<pellix::PyUXHelper>("UXHelper", kUxDoc)
      .constructor<&make_ux_helper>()
      .static_method<&format_response>("format_response", "Truncate response at word boundary with \"...\" suffix.",
                                       {"response", "max_length"})
      .static_method<&format_progress>("format_progress", "Format a progress bar string.", {"current", "total"})
      .static_method<&format_agent_card>("format_agent_card", "Format an agent info card.",
                                         {"name", "description", "model"})
      .static_method<&summarize_long_text>("summarize_long_text", "Extract first N sentences from text.",
                                           {"text", "max_sentences"})
      .static_method<&format_error>("format_error",
                                    "Format an error string for display.\n\nArgs:\n    error_message: The error "
                                    "message to format.",
                                    {"error_message"})
      .repr<&ux_repr>();
}

}  // namespace verided::py
