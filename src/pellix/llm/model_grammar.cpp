/*
 * Checks the model name a caller supplies and turns it into a resolved model, or into an error
 * that does not quote the name. All wire protocols share one pattern check; the protocol sets the
 * grammar's name and whether a temperature floor applies. Grammars are immutable and shared, one
 * per protocol.
 */
#include "pellix/llm/model_grammar.hpp"

#include <array>

#include <fmt/format.h>

#include "pellix/llm/fingerprint.hpp"
#include "pellix/llm/internal/identifier_patterns.hpp"

namespace verided::pellix::llm {

namespace {

class WireGrammar final : public ModelGrammar {
 public:
  explicit WireGrammar(WireProtocol wire) : wire_(wire) {}

  Result<ResolvedModel, ModelGrammarError> validate(std::string_view caller_model) const override {
    if (!patterns::caller_model(caller_model)) return unexpected(ModelGrammarError::violation(caller_model));
    ResolvedModel resolved;
    resolved.model_id = std::string(caller_model);
    // The newest Opus takes no temperature above its floor, so the composition must
    // respect it.
    if (wire_ == WireProtocol::AnthropicMessages && caller_model.starts_with("claude-opus-4-8")) {
      // The prefix test also covers longer names that begin this way; on other wire protocols the
      // same name gets no floor here.
      resolved.temperature_floor = 0.0;
    }
    return resolved;
  }
  std::string_view name() const override { return to_string(wire_); }

 private:
  WireProtocol wire_;
};

}  // namespace

ModelGrammarError ModelGrammarError::not_in_grammar(std::string_view grammar) {
  return {Kind::NotInGrammar, std::string(grammar), 0, {}};
}

// Keeps only the length and a fingerprint, so the refused text cannot reach a message through this
// error.
ModelGrammarError ModelGrammarError::violation(std::string_view refused) {
  return {Kind::Violation, {}, refused.size(), value_fingerprint(refused)};
}

std::string ModelGrammarError::to_string() const {
  if (kind == Kind::NotInGrammar) return fmt::format("caller_model is not valid for grammar '{}'", grammar);
  return fmt::format("caller_model failed validation (length {}, fingerprint {})", length, fingerprint);
}

Result<ResolvedModel, std::string> ModelGrammar::resolve_model(std::string_view caller_model) const {
  auto resolved = validate(caller_model);
  if (!resolved) return unexpected(resolved.error().to_string());
  return std::move(*resolved);
}

bool is_o_series_model(std::string_view model) {
  for (std::string_view family : {"o1", "o3", "o4"}) {
    if (model == family) return true;
    // The dash keeps longer names apart: "o3-mini" matches, "o30" does not.
    if (model.size() > family.size() && model.starts_with(family) && model[family.size()] == '-') return true;
  }
  return false;
}

std::shared_ptr<const ModelGrammar> wire_grammar(WireProtocol wire) {
  // Built once, on first use. The enumerator's numeric value is the index, so values must stay
  // within 0 to 6; a further protocol needs a larger array.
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
