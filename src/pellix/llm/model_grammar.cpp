#include "pellix/llm/model_grammar.hpp"

#include <array>

#include <fmt/format.h>

#include "pellix/llm/fingerprint.hpp"

namespace verided::pellix::llm {

namespace {

constexpr std::size_t kMaxModelIdBytes = 256;

bool matches_shared_pattern(std::string_view id) {
  if (id.empty() || id.size() > kMaxModelIdBytes) return false;
  for (char c : id) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                    c == '_' || c == ':' || c == '/' || c == '@' || c == '-';
    if (!ok) return false;
  }
  return true;
}

class WireGrammar final : public ModelGrammar {
 public:
  explicit WireGrammar(WireProtocol wire) : wire_(wire) {}

  Result<ResolvedModel, std::string> resolve_model(std::string_view caller_model) const override {
    if (!matches_shared_pattern(caller_model)) {
      return unexpected(fmt::format("caller_model failed validation (length {}, fingerprint {})", caller_model.size(),
                                    value_fingerprint(caller_model)));
    }
    ResolvedModel resolved;
    resolved.model_id = std::string(caller_model);
    // The newest Opus takes no temperature above its floor, so the composition must
    // respect it.
    if (wire_ == WireProtocol::AnthropicMessages && caller_model.starts_with("claude-opus-4-8")) {
      resolved.temperature_floor = 0.0;
    }
    return resolved;
  }
  std::string_view name() const override { return to_string(wire_); }

 private:
  WireProtocol wire_;
};

constexpr std::array<std::string_view, 7> kWireNames = {
    "openai_chat",  "anthropic_messages", "google_generate_content", "cohere_generate",
    "mistral_chat", "ollama_native",      "huggingface_inference",
};

}  // namespace

std::string_view to_string(WireProtocol wire) { return kWireNames[static_cast<std::size_t>(wire)]; }

std::shared_ptr<const ModelGrammar> wire_grammar(WireProtocol wire) {
  static const std::array<std::shared_ptr<const ModelGrammar>, 7> grammars = [] {
    std::array<std::shared_ptr<const ModelGrammar>, 7> all;
    for (std::size_t i = 0; i < all.size(); ++i) {
      all[i] = std::make_shared<const WireGrammar>(static_cast<WireProtocol>(i));
    }
    return all;
  }();
  return grammars[static_cast<std::size_t>(wire)];
}

}  // namespace verided::pellix::llm
