/*
 * Exposes the limits and the outcome of context summarisation to Python. The configuration is
 * built from two counts and read back through getters. The summarised context offers its three key
 * lists as copies and its map as JSON text that is assembled member by member.
 */
#include "bindings/python/orchestration/summarizer.hpp"

#include <string>

#include <fmt/format.h>

#include "bindings/python/frame/count_arg.hpp"
#include "core/json/writer.hpp"

namespace verided::py::orchestration {

namespace summarizer_ops {
namespace {

constexpr const char kConfigDoc[] = "Configuration for context summarization.";
constexpr const char kContextDoc[] = "Result of context summarization.";

PyOrchSummarizerConfig make_config(CountArg<std::uint64_t> max_total_chars, CountArg<std::uint64_t> max_value_chars) {
  // The outer braces build the Python wrapper and the inner ones the configuration in it. Both
  // fields have the same type, so swapping them would still compile: the total comes first, then
  // the limit for one value.
  return {{max_total_chars, max_value_chars}};
}
std::uint64_t config_total(const PyOrchSummarizerConfig& c) { return c.config.max_total_chars; }
std::uint64_t config_value(const PyOrchSummarizerConfig& c) { return c.config.max_value_chars; }
std::string config_repr(const PyOrchSummarizerConfig& c) {
  return fmt::format("OrchSummarizerConfig(total={}, value={})", c.config.max_total_chars, c.config.max_value_chars);
}

std::vector<std::string> context_preserved(const PyOrchSummarizedContext& s) { return s.summary.preserved_keys; }
std::vector<std::string> context_summarized(const PyOrchSummarizedContext& s) { return s.summary.summarized_keys; }
std::vector<std::string> context_dropped(const PyOrchSummarizedContext& s) { return s.summary.dropped_keys; }
// One member per key in the map's own order, which is not sorted.
std::string context_json(const PyOrchSummarizedContext& s) {
  // The opening brace makes the size 1, so the size test in the loop is false only for the first
  // member, and later ones get a comma in front. Keys `a` and `b` with values 1 and 2 give
  // `{"a":1,"b":2}`, or the reverse order; an empty map gives `{}`.
  std::string out = "{";
  for (const auto& [key, value] : s.summary.context) {
    if (out.size() > 1) out += ',';
    core::json::write_string(out, key);
    out += ':';
    core::json::write(out, value);
  }
  out += '}';
  return out;
}
std::string context_repr(const PyOrchSummarizedContext& s) {
  return fmt::format("OrchSummarizedContext(preserved={}, summarized={}, dropped={})",
                     s.summary.preserved_keys.size(), s.summary.summarized_keys.size(), s.summary.dropped_keys.size());
}

}  // namespace
}  // namespace summarizer_ops

}  // namespace verided::py::orchestration

namespace verided::py {

ClassDef<orchestration::PyOrchSummarizerConfig> PyClass<orchestration::PyOrchSummarizerConfig>::define() {
  using namespace orchestration;
  using namespace orchestration::summarizer_ops;
  // These defaults also stand in the signature text and in `SummarizerConfig`; keep all three
  // equal.
  return ClassDef<PyOrchSummarizerConfig>("OrchSummarizerConfig", kConfigDoc)
      .constructor<&make_config>({arg("max_total_chars", 10000), arg("max_value_chars", 2000)})
      .text_signature("OrchSummarizerConfig(max_total_chars=10000, max_value_chars=2000)")
      .getter<&config_total>("max_total_chars")
      .getter<&config_value>("max_value_chars")
      .repr<&config_repr>();
}

ClassDef<orchestration::PyOrchSummarizedContext> PyClass<orchestration::PyOrchSummarizedContext>::define() {
  using namespace orchestration;
  using namespace orchestration::summarizer_ops;
  // `context_json` builds its text anew on each read.
  return ClassDef<PyOrchSummarizedContext>("OrchSummarizedContext", kContextDoc)
      .getter<&context_preserved>("preserved_keys")
      .getter<&context_summarized>("summarized_keys")
      .getter<&context_dropped>("dropped_keys")
      .getter<&context_json>("context_json")
      .repr<&context_repr>();
}

}  // namespace verided::py
