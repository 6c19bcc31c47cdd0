// DistillPass: one LLM call per source document splits it into described clusters, byte-span
// chunks and their accountability anchors, and names its boilerplate spans; with
// `require_legible_descriptions` a second call per document judges every description for
// plain language. The pass writes and stages nothing; the first failure ends the run and
// discards everything collected so far.
//
// Thread safety: the pass holds a shared, read-only client; runs may overlap, each makes
// its calls one after another.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "async/task.hpp"
#include "core/result.hpp"
#include "distill/error.hpp"
#include "distill/records.hpp"
#include "pellix/llm/llm_client.hpp"

namespace verided::distill {

extern const std::string_view kDistillationPrompt;
extern const std::string_view kLegibilityPrompt;

// The part of `reply` from its first "{" to its last "}", both included; PassFailed "LLM
// response contained no JSON object" when there is none.
Result<std::string_view, DistillError> extract_json_object(std::string_view reply);
// The span when it is non-empty, inside the content and on UTF-8 character boundaries.
Result<Span, DistillError> check_span(const SourceDocument& doc, Span span);

class DistillPass {
 public:
  // `secret` is the client's explicit key, scrubbed from every client error text kept.
  DistillPass(std::shared_ptr<const pellix::llm::LlmClient> client, std::string model,
              std::optional<std::string> secret = std::nullopt)
      : client_(std::move(client)), model_(std::move(model)), secret_(std::move(secret)) {}

  async::Task<Result<DistillOutcome, DistillError>> run(std::vector<SourceDocument> docs, DistillConfig config) const;

  const std::shared_ptr<const pellix::llm::LlmClient>& client() const { return client_; }
  const std::string& model() const { return model_; }

 private:
  std::shared_ptr<const pellix::llm::LlmClient> client_;
  std::string model_;
  std::optional<std::string> secret_;
};

}  // namespace verided::distill
