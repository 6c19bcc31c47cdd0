// The model-id grammar of a deployment kind: a shared, stateless object that accepts or
// refuses the caller's model text and resolves it into the id that is sent, with what the
// request composition needs to know about that model. A refusal never repeats the text:
// it names its length and fingerprint, or the grammar.
//
// Grammars are immutable and shared between deployments and threads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/result.hpp"
#include "pellix/llm/wire_protocol.hpp"

namespace verided::pellix::llm {

// What a grammar makes of an accepted model. The o-series choice handed to the OpenAI body
// builder is `reasoning_mode` (0 no, 1 yes, 2 undecided) and its reasoning flag is
// `max_completion_tokens`, which the builder reads only when the choice is no.
struct ResolvedModel {
  std::string model_id;
  std::vector<std::pair<std::string, std::string>> extra_headers;
  // The lowest temperature the model accepts, when it has one the request must respect.
  std::optional<double> temperature_floor;
  // 0 sampling parameters, 1 reasoning model (no sampling), 2 decided from the model name.
  std::uint8_t reasoning_mode = 2;
  bool max_completion_tokens = false;
  friend bool operator==(const ResolvedModel&, const ResolvedModel&) = default;
};

// Why a grammar refused a model: it failed the shared character check (named by length and
// fingerprint), or it is not one of the grammar's family (named by the grammar).
struct ModelGrammarError {
  enum class Kind : std::uint8_t { NotInGrammar, Violation };
  Kind kind = Kind::Violation;
  std::string grammar;      // NotInGrammar
  std::size_t length = 0;   // Violation: bytes of the refused name
  std::string fingerprint;  // Violation: its value_fingerprint

  static ModelGrammarError not_in_grammar(std::string_view grammar);
  static ModelGrammarError violation(std::string_view refused);
  // "caller_model is not valid for grammar '{}'" or
  // "caller_model failed validation (length {}, fingerprint {})".
  std::string to_string() const;
  friend bool operator==(const ModelGrammarError&, const ModelGrammarError&) = default;
};

class ModelGrammar {
 public:
  virtual ~ModelGrammar() = default;
  virtual Result<ResolvedModel, ModelGrammarError> validate(std::string_view caller_model) const = 0;
  // validate, with the refusal as its text.
  Result<ResolvedModel, std::string> resolve_model(std::string_view caller_model) const;
  virtual std::string_view name() const = 0;
  // True only for grammars whose deployment is bound to one endpoint's model.
  virtual bool is_endpoint_bound() const { return false; }
};

// The grammar of a wire protocol (named after its kind string): the shared pattern
// ^[a-zA-Z0-9._:/@-]{1,256}$ alone; "anthropic_messages" also sets the temperature floor
// 0.0 for ids beginning with "claude-opus-4-8". One shared instance per protocol.
std::shared_ptr<const ModelGrammar> wire_grammar(WireProtocol wire);

// OpenAI's o-series reasoning models: exactly "o1", "o3" or "o4", or one of them followed
// by "-" (o3-mini). Letter case counts: "O1" is not one.
bool is_o_series_model(std::string_view model);

}  // namespace verided::pellix::llm
