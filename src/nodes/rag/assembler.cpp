// ContextAssemblerNode: joins chunks (texts, or objects with a text `content`) into one
// context under an estimated token budget, after an optional "Query: " header.
#include "core/result_try.hpp"
#include "nodes/node_config.hpp"
#include "nodes/rag/internal/rag_common.hpp"
#include "nodes/rag/rag_nodes.hpp"

namespace verided::nodes::rag {

namespace {

using core::Value;
using core::ValueMap;
using workflow::NodeError;
using workflow::ParamType;
using K = workflow::ParamType::Kind;

constexpr std::string_view kContextAssembler = "ContextAssemblerNode";

std::pair<std::vector<workflow::ParamDef>, std::vector<workflow::ParamDef>> assembler_ports(builtin::Describe d) {
  return {builtin::make_params({{"chunks", ParamType::array_of(K::Any), true, std::nullopt,
                                 "Chunks to assemble (strings or objects with 'content' field)"},
                                {"query", K::String, false, std::nullopt, "Original query to prepend as context header"}},
                               d),
          builtin::make_params({{"context", K::String, false, std::nullopt, "Assembled context string"},
                                {"chunk_count", K::Integer, false, std::nullopt, "Number of chunks included"},
                                {"estimated_tokens", K::Integer, false, std::nullopt, "Estimated token count (chars / 4)"}},
                               d)};
}

// A chunk's text: the chunk itself, or the String under `content` of an Object.
const core::SharedText* assembler_chunk_text(const Value& chunk) {
  if (chunk.is_string()) return &chunk.as_string();
  if (chunk.is_object()) return node_config::find_string(chunk.as_object(), "content");
  return nullptr;
}

class ContextAssemblerNode final : public builtin::BuiltinNode {
 public:
  ContextAssemblerNode(std::uint64_t max_tokens, std::string separator)
      : BuiltinNode(kContextAssembler, assembler_ports(builtin::Describe::Yes).first,
                    assembler_ports(builtin::Describe::Yes).second),
        max_tokens_(max_tokens),
        separator_(std::move(separator)) {}

  async::Task<workflow::NodeResult> execute(ValueMap inputs, workflow::ExecutionContext) const override {
    const core::Array* chunks = node_config::find_array(inputs, "chunks");
    if (chunks == nullptr) co_return std::unexpected(NodeError::missing_input("chunks"));
    std::string context;
    if (const core::SharedText* query = node_config::find_string(inputs, "query")) {
      context = "Query: ";
      context += query->view();
      context += separator_;
    }
    std::int64_t taken = 0;
    for (const Value& chunk : *chunks) {
      const core::SharedText* text = assembler_chunk_text(chunk);
      if (text == nullptr)
        co_return std::unexpected(
            NodeError::execution_failed("chunk is neither a string nor an object with 'content' field"));
      const std::size_t joined = context.empty() ? text->size() : context.size() + separator_.size() + text->size();
      if (taken > 0 && estimate_tokens(joined) > max_tokens_) break;
      if (!context.empty()) context += separator_;
      context += text->view();
      ++taken;
    }
    const auto tokens = static_cast<std::int64_t>(estimate_tokens(context.size()));
    co_return ValueMap{{"context", Value::from_string(std::move(context))},
                       {"chunk_count", Value(taken)},
                       {"estimated_tokens", Value(tokens)}};
  }

 private:
  std::uint64_t max_tokens_;
  std::string separator_;
};

Result<std::unique_ptr<workflow::Node>, NodeError> make_context_assembler_node(ValueMap config) {
  VERIDED_TRY(max_tokens, config_size(config, "max_tokens", 4000));
  VERIDED_TRY(separator, config_text(config, "separator", kContextSeparator));
  return std::make_unique<ContextAssemblerNode>(*max_tokens, std::move(*separator));
}

}  // namespace

void register_context_assembler_node(workflow::NodeRegistry& registry) {
  register_rag_factory(registry, kContextAssembler, &assembler_ports, &make_context_assembler_node);
}

}  // namespace verided::nodes::rag
