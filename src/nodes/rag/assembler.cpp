// ContextAssemblerNode: joins chunks (texts, or objects with a text `content`) into one
// context under an estimated token budget, after an optional "Query: " header.
#include "nodes/node_config.hpp"
#include "nodes/rag/internal/rag_common.hpp"
#include "nodes/rag/rag_nodes.hpp"

namespace verided::nodes::rag {

namespace {

using core::Value;
using core::ValueMap;
using workflow::NodeError;
using settings::SettingKind;
using settings::SettingRead;
using K = workflow::ParamType::Kind;

constexpr std::string_view kContextAssembler = "ContextAssemblerNode";

// Built once and returned by reference. The budget and separator are read at construction, so
// assemble_context takes them from its made argument, while the query comes from the values read
// for the run.
const workflow::NodeSettings& assembler_settings() {
  static const workflow::NodeSettings declared{{
      {.key = "chunks",
       .kind = SettingKind::Array,
       .description = "Chunks to assemble (strings or objects with 'content' field)",
       .required = true},
      {.key = "query", .kind = SettingKind::Text, .description = "Original query to prepend as context header"},
      {.key = "max_tokens",
       .kind = SettingKind::Count,
       .read = SettingRead::Construction,
       .description = "Estimated tokens the context may hold; the first chunk is always taken",
       .default_value = Value(4000)},
      {.key = "separator",
       .kind = SettingKind::Text,
       .read = SettingRead::Construction,
       .description = "Text between the header and the chunks, and between chunks",
       .default_value = Value(kContextSeparator)},
  }};
  return declared;
}

// These names are the keys of the map assemble_context returns, so a rename has to be made in both
// places.
std::vector<workflow::ParamDef> assembler_outputs(builtin::Describe d) {
  return builtin::make_params({{"context", K::String, false, std::nullopt, "Assembled context string"},
                               {"chunk_count", K::Integer, false, std::nullopt, "Number of chunks included"},
                               {"estimated_tokens", K::Integer, false, std::nullopt, "Estimated token count (chars / 4)"}},
                              d);
}

// A chunk's text: the chunk itself, or the String under `content` of an Object.
const core::SharedText* assembler_chunk_text(const Value& chunk) {
  // The returned pointer refers to text inside the chunk and is valid only while the chunk lives.
  if (chunk.is_string()) return &chunk.as_string();
  if (chunk.is_object()) return node_config::find_string(chunk.as_object(), "content");
  return nullptr;
}

// The run's values and inputs are taken by value and so live in the coroutine frame; made is a
// reference and must outlive the task.
async::Task<workflow::NodeResult> assemble_context(const settings::Values& made, settings::Values now,
                                                   ValueMap inputs) {
  const std::uint64_t max_tokens = made.count("max_tokens");
  const std::string_view separator = made.text("separator").view();
  std::string context;
  // The query has no default, and asking Values for the text of a key without a value aborts, so
  // has comes first.
  if (now.has("query")) {
    context = "Query: ";
    context += now.text("query").view();
    context += separator;
  }
  std::int64_t taken = 0;
  // Dereferenced without a null check because chunks is declared a required array.
  for (const Value& chunk : inputs.find("chunks")->as_array()) {
    const core::SharedText* text = assembler_chunk_text(chunk);
    // One unusable chunk fails the run and drops the text joined so far; chunks after the point
    // where the budget stops the loop are not examined.
    if (text == nullptr)
      co_return std::unexpected(
          NodeError::execution_failed("chunk is neither a string nor an object with 'content' field"));
    const std::size_t joined = context.empty() ? text->size() : context.size() + separator.size() + text->size();
    // Testing taken lets the first chunk in whatever its size, even with a budget of 0. With no
    // query, the default budget of 4000 and the 7-byte default separator, chunks of 8000 and 7993
    // bytes join to 16000 bytes, estimated at exactly 4000, and both fit. The first chunk over
    // budget ends the loop, so the result holds a leading run of the input and a smaller later
    // chunk is not tried.
    if (taken > 0 && estimate_tokens(joined) > max_tokens) break;
    if (!context.empty()) context += separator;
    context += text->view();
    ++taken;
  }
  // Measured before context is moved into the result below.
  const auto tokens = static_cast<std::int64_t>(estimate_tokens(context.size()));
  co_return ValueMap{{"context", Value::from_string(std::move(context))},
                     {"chunk_count", Value(taken)},
                     {"estimated_tokens", Value(tokens)}};
}

}  // namespace

void register_context_assembler_node(workflow::NodeRegistry& registry) {
  register_declared_rag_node(registry, kContextAssembler, assembler_settings(), &assembler_outputs, &assemble_context);
}

}  // namespace verided::nodes::rag
