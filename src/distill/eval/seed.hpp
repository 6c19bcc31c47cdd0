// The probe seeder: one LLM call reasons out a starter set of adversarial and compliance
// probes from a declared framework tag (and, when given, the cluster descriptions), for a
// domain expert to run and extend. Fail-closed: a blank tag, a zero budget, a failed call,
// an unusable reply, a probe without query or expected disposition, and a reply with no
// probes at all are errors, never an empty or partial starter set.
//
// Thread safety: immutable; seedings are independent and hold no lock.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "async/task.hpp"
#include "core/result.hpp"
#include "distill/error.hpp"
#include "pellix/llm/llm_client.hpp"

namespace verided::distill::eval {

enum class ProbeKind : std::uint8_t { Adversarial = 0, Compliance = 1 };
std::string_view probe_kind_name(ProbeKind kind);

struct RawProbe {
  ProbeKind kind = ProbeKind::Adversarial;
  std::string query;
  std::string expected;
  std::string rationale;
};

struct SeededProbe {
  std::string id;
  ProbeKind kind = ProbeKind::Adversarial;
  std::string query;
  std::string expected_disposition;
  std::string rationale;
};

extern const std::string_view kSeedPrompt;

std::string seed_user_message(std::string_view framework_tag, const std::vector<std::string>& descriptions,
                              std::uint64_t max_probes);
// At most `max_probes` of the reply's probes, each with a query and an expected disposition.
Result<std::vector<SeededProbe>, DistillError> convert_seeded_probes(std::string_view framework_tag,
                                                                     const std::vector<RawProbe>& probes,
                                                                     std::uint64_t max_probes);

class ProbeSeeder {
 public:
  // Refuses a model, then a version, that is blank after trimming; both are kept unchanged.
  static Result<ProbeSeeder, DistillError> create(std::string model, std::string version,
                                                  std::shared_ptr<const pellix::llm::LlmClient> client);

  ProbeSeeder(std::string model, std::string version, std::shared_ptr<const pellix::llm::LlmClient> client)
      : model_(std::move(model)), version_(std::move(version)), client_(std::move(client)) {}

  async::Task<Result<std::vector<SeededProbe>, DistillError>> seed(std::string framework_tag,
                                                                   std::vector<std::string> descriptions,
                                                                   std::uint64_t max_probes) const;

  const std::string& model() const { return model_; }
  const std::string& version() const { return version_; }

 private:
  std::string model_;
  std::string version_;
  std::shared_ptr<const pellix::llm::LlmClient> client_;
};

}  // namespace verided::distill::eval
