// LLM judges of the evaluation plane: a judge is pinned to one model and one prompt version,
// asks the LLM for a pass / fail / pending verdict on a query, an answer and the retrieved
// context, and remembers every verdict in a judgment cache shared by the judges of one
// runner, so that the same question never costs a second call. Every failure is
// LlmJudgeFailed; nothing is cached for a failed judgment.
//
// Thread safety: a judge is immutable and may be shared; the in-memory cache holds its lock
// only for one lookup or one insertion, never across the LLM call.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "async/task.hpp"
#include "core/result.hpp"
#include "distill/error.hpp"
#include "distill/eval/ranking_eval.hpp"
#include "pellix/llm/llm_client.hpp"

namespace verided::distill::eval {

enum class JudgeVerdict : std::uint8_t { Pass = 0, Fail = 1, Pending = 2 };
std::string_view verdict_name(JudgeVerdict verdict);

struct Judgment {
  JudgeVerdict verdict = JudgeVerdict::Pending;
  std::string rationale;
  friend bool operator==(const Judgment&, const Judgment&) = default;
};

struct JudgeInput {
  std::string query;
  std::string answer;
  std::string context;
};

class JudgmentCache {
 public:
  virtual ~JudgmentCache() = default;
  virtual std::optional<Judgment> get(const std::string& key) = 0;
  virtual void put(std::string key, Judgment judgment) = 0;
};

// Unbounded, never evicts: it lives as long as its runner and the harnesses built from it.
class InMemoryJudgmentCache final : public JudgmentCache {
 public:
  std::optional<Judgment> get(const std::string& key) override;
  void put(std::string key, Judgment judgment) override;
  std::size_t size() const;

 private:
  mutable std::mutex mu_;
  std::unordered_map<std::string, Judgment> entries_;
};

extern const std::string_view kJudgeReplyInstructions;
// The metric's version pin and system prompt.
std::string_view metric_version(RagMetric metric);
std::string_view metric_prompt(RagMetric metric);

class LlmJudge {
 public:
  // Refuses a model, version or prompt that is blank after trimming, in that order.
  static Result<LlmJudge, DistillError> create(std::string model, std::string version, std::string system_prompt,
                                               std::shared_ptr<const pellix::llm::LlmClient> client,
                                               std::shared_ptr<JudgmentCache> cache);
  static Result<LlmJudge, DistillError> for_metric(RagMetric metric, std::shared_ptr<const pellix::llm::LlmClient> client,
                                                   std::string model, std::shared_ptr<JudgmentCache> cache);

  // The cached judgment, else one LLM call whose verdict is cached and returned.
  async::Task<Result<Judgment, DistillError>> judge(JudgeInput input) const;
  // "judge:v1:" and the SHA-256 of model, version, prompt, query, answer and context, each
  // length-prefixed (8 bytes little-endian).
  std::string cache_key(const JudgeInput& input) const;

  const std::string& model() const { return model_; }
  const std::string& version() const { return version_; }

 private:
  LlmJudge(std::string model, std::string version, std::string prompt,
           std::shared_ptr<const pellix::llm::LlmClient> client, std::shared_ptr<JudgmentCache> cache)
      : model_(std::move(model)),
        version_(std::move(version)),
        prompt_(std::move(prompt)),
        client_(std::move(client)),
        cache_(std::move(cache)) {}

  std::string model_;
  std::string version_;
  std::string prompt_;
  std::shared_ptr<const pellix::llm::LlmClient> client_;
  std::shared_ptr<JudgmentCache> cache_;
};

}  // namespace verided::distill::eval
