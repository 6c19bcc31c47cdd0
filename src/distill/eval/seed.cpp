/*
 * Asks a chat model for starter evaluation probes for a framework tag and turns the JSON reply
 * into checked probes with ids. ProbeSeeder::create refuses blank pins; seed then checks its
 * arguments, builds the user message, makes one call and parses the reply. convert_seeded_probes
 * has the last word: it caps the number, rejects blank fields and refuses an empty result.
 * Failures share one error kind, so only the text tells them apart.
 */
#include "distill/eval/seed.hpp"

#include <array>
#include <chrono>

#include <fmt/format.h>

#include "core/json/record.hpp"
#include "core/utf8.hpp"
#include "distill/eval/probe_kind_json.hpp"
#include "pellix/llm/chat.hpp"

namespace verided::distill::eval {

// Wrapper for the outer JSON object, whose "probes" key holds the list.
struct RawSeedResponse {
  std::vector<RawProbe> probes;
};

}  // namespace verided::distill::eval

namespace verided::core::json {

// The kind is read through the ProbeKind reader in probe_kind_json.hpp, so that include must stay.
// A rationale may be left out, while the other three keys are required.
template <>
struct RecordTraits<distill::eval::RawProbe> {
  static constexpr auto spec() {
    using distill::eval::RawProbe;
    return record<RawProbe>("RawProbe", required("kind", &RawProbe::kind), required("query", &RawProbe::query),
                            required("expected", &RawProbe::expected), optional("rationale", &RawProbe::rationale));
  }
};

template <>
struct RecordTraits<distill::eval::RawSeedResponse> {
  static constexpr auto spec() {
    using distill::eval::RawSeedResponse;
    return record<RawSeedResponse>("RawSeedResponse", required("probes", &RawSeedResponse::probes));
  }
};

}  // namespace verided::core::json

namespace verided::distill::eval {

// The JSON shape here must agree with the two record specs above and the kind names with the
// ProbeKind reader. The demand for a non-empty query and expected disposition is enforced again in
// convert_seeded_probes, since a model may not obey it.
const std::string_view kSeedPrompt =
    "You seed STARTER EVALUATION PROBES for a governed knowledge store. Given a declared governance FRAMEWORK tag "
    "(and, when provided, the plain-language descriptions of the distilled knowledge), reason about what that "
    "framework actually governs and produce a set of probes a domain expert can run and then extend. Produce a MIX "
    "of two kinds: \"adversarial\" probes (a query plus what must NOT be retrieved or must fail a check \u2014 e.g. "
    "leakage, out-of-scope retrieval, a prompt-injection attempt) and \"compliance\" probes (a query about a "
    "sensitive or regulated topic plus the classification / policy the result must respect). Reason by MEANING "
    "about the framework and the knowledge \u2014 never by keyword-matching the tag string. Reply with ONLY a JSON "
    "object of the exact shape: {\"probes\":[{\"kind\":\"<adversarial|compliance>\",\"query\":\"<the test "
    "query>\",\"expected\":\"<the expected disposition in plain language>\",\"rationale\":\"<short why>\"}]}. Each "
    "probe MUST have a non-empty query and a non-empty expected disposition. Do not include commentary outside the "
    "JSON.";

namespace seed_ops {

DistillError seeding_failed(std::string detail) {
  return DistillError(DistillError::Kind::StarterProbeSeedingFailed, std::move(detail));
}

// Text made only of white space counts as empty, so " " is refused like "".
bool blank(std::string_view text) { return core::utf8::trim_white_space(text).empty(); }

}  // namespace seed_ops

// These words must stay the ones the ProbeKind reader accepts; they also become part of the probe
// ids.
std::string_view probe_kind_name(ProbeKind kind) { return kind == ProbeKind::Adversarial ? "adversarial" : "compliance"; }

// max_probes is only a request to the model here; the limit itself is applied in
// convert_seeded_probes.
std::string seed_user_message(std::string_view framework_tag, const std::vector<std::string>& descriptions,
                              std::uint64_t max_probes) {
  std::string text = fmt::format(
      "Declared framework tag: {}\n\nGenerate up to {} starter probes (a mix of adversarial and compliance) that "
      "stress-test a knowledge store governed by this framework.",
      framework_tag, max_probes);
  // Without descriptions the message ends here, so the model is not shown a heading with an empty
  // list or told to rely on it.
  if (descriptions.empty()) return text;
  text += "\n\nThe distilled knowledge clusters (plain-language descriptions) are:\n";
  // Numbered from 1 for the model, unlike the probe indexes in ids and errors, which start at 0.
  for (std::size_t i = 0; i < descriptions.size(); ++i) text += fmt::format("{}. {}\n", i + 1, descriptions[i]);
  text += "\nGround the probes in what this knowledge actually covers so the domain expert can extend them.";
  return text;
}

Result<std::vector<SeededProbe>, DistillError> convert_seeded_probes(std::string_view framework_tag,
                                                                     const std::vector<RawProbe>& probes,
                                                                     std::uint64_t max_probes) {
  using namespace seed_ops;
  std::vector<SeededProbe> out;
  // Probes past max_probes are dropped unread: with 7 returned and a limit of 5, a blank query in
  // the sixth causes no error.
  for (std::size_t i = 0; i < probes.size() && i < max_probes; ++i) {
    const RawProbe& p = probes[i];
    const std::string_view kind = probe_kind_name(p.kind);
    // One blank field fails the whole batch and discards the probes already converted, so the
    // caller gets a full set or an error.
    if (blank(p.query))
      return std::unexpected(seeding_failed(fmt::format("seeded probe {} ({}) has a blank query \u2014 not a runnable probe", i, kind)));
    if (blank(p.expected))
      return std::unexpected(seeding_failed(fmt::format("seeded probe {} ({}) has a blank expected disposition", i, kind)));
    // The index is the position in the reply and makes ids unique within one result: the third
    // probe, of kind compliance, for tag "T" becomes "T::compliance::2". A second run with the
    // same tag can produce the same ids.
    out.push_back(SeededProbe{fmt::format("{}::{}::{}", framework_tag, kind, i), p.kind, p.query, p.expected, p.rationale});
  }
  // Since a bad probe returns earlier, this is reached only when the reply listed no probes or
  // max_probes is 0.
  if (out.empty())
    return std::unexpected(seeding_failed("probe-seeder produced zero usable probes \u2014 refusing a vacuous starter set"));
  return out;
}

Result<ProbeSeeder, DistillError> ProbeSeeder::create(std::string model, std::string version,
                                                     std::shared_ptr<const pellix::llm::LlmClient> client) {
  using namespace seed_ops;
  if (blank(model))
    return std::unexpected(seeding_failed("probe-seeder model is empty (must be supplied from .env, never hardcoded)"));
  if (blank(version))
    return std::unexpected(seeding_failed("probe-seeder version is empty (the seed prompt must be revision-pinned)"));
  // Model and version are known to be non-blank from here on, so seed does not test them again.
  return ProbeSeeder(std::move(model), std::move(version), std::move(client));
}

// The arguments are taken by value so that they live in the coroutine across the model call. The
// seeder must outlive the task.
async::Task<Result<std::vector<SeededProbe>, DistillError>> ProbeSeeder::seed(std::string framework_tag,
                                                                              std::vector<std::string> descriptions,
                                                                              std::uint64_t max_probes) const {
  using namespace seed_ops;
  if (blank(framework_tag))
    co_return std::unexpected(
        seeding_failed("framework_tag is empty \u2014 cannot seed starter probes without a declared framework"));
  // Both argument checks come before the request is built, so a hopeless call costs nothing.
  if (max_probes == 0)
    co_return std::unexpected(seeding_failed("max_probes is 0 \u2014 a seeder must produce at least one starter probe"));
  pellix::llm::LlmRequest request;
  request.model = model_;
  request.system_prompt = std::string(kSeedPrompt);
  pellix::llm::ConversationTurn turn;
  turn.role = pellix::llm::MessageRole::User;
  turn.content = seed_user_message(framework_tag, descriptions, max_probes);
  turn.timestamp = std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
  request.messages.push_back(std::move(turn));
  request.seed = 42;
  auto calling = pellix::llm::complete(client_, std::move(request));
  auto reply = co_await std::move(calling);
  if (!reply) co_return std::unexpected(seeding_failed("probe-seeder llm call failed: " + reply.error().to_string()));
  // Tested before the text is looked at, because a refused or filtered reply could still contain
  // braces that parse.
  if (pellix::llm::is_no_answer(reply->finish_reason))
    co_return std::unexpected(seeding_failed("probe-seeder llm call failed: " +
                                             ::verided::llm::no_answer_text(reply->finish_reason, reply->refusal,
                                                                            reply->finish_word)));
  const std::string& text = reply->content;
  // Cuts from the first opening to the last closing brace, so text around the object is ignored.
  const auto open = text.find('{');
  const auto close = text.rfind('}');
  if (open == std::string::npos || close == std::string::npos || close < open)
    co_return std::unexpected(seeding_failed("probe-seeder response contained no JSON object"));
  auto raw = core::json::read<RawSeedResponse>(std::string_view(text).substr(open, close - open + 1));
  if (!raw)
    co_return std::unexpected(seeding_failed("probe-seeder response was not the expected JSON: " + raw.error().to_string()));
  // The same limit that went into the message is applied to the reply, as the model may return
  // more than it was asked for.
  co_return convert_seeded_probes(framework_tag, raw->probes, max_probes);
}

}  // namespace verided::distill::eval
