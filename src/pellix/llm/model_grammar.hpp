// The model-id grammar of a deployment kind: a shared, stateless object that accepts or
// refuses the caller's model text and resolves it into the id that is sent, with what the
// request composition needs to know about that model. A refusal never repeats the text:
// it names its length and fingerprint, or the grammar.
//
// Grammars are immutable and shared between deployments and threads.
#pragma once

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

class ModelGrammar {
 public:
  virtual ~ModelGrammar() = default;
  virtual Result<ResolvedModel, std::string> resolve_model(std::string_view caller_model) const = 0;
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
