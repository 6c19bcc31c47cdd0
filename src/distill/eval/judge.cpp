/*
 * Gets a pass, fail or pending verdict from a chat model on a query, an answer and a context, and
 * turns its JSON reply into a Judgment. A judge comes from create, which checks the strings, or
 * from for_metric, which first looks up the prompt and version by enum value. judge then hashes
 * its pins and the input into a key and tries the cache; on a miss it calls the model, cuts the
 * JSON object out of the reply and parses it. The cache write comes after the last check, so a
 * failed judgment can be asked again later.
 */
#include "distill/eval/judge.hpp"

#include <array>
#include <chrono>
#include <cstring>

#include "core/digest.hpp"
#include "core/json/record.hpp"
#include "core/utf8.hpp"
#include "distill/pass.hpp"
#include "pellix/llm/chat.hpp"

namespace verided::distill::eval {

// The parsed reply before it becomes a Judgment. It is kept apart so that the JSON layout is bound
// to this type and not to the public one.
struct RawVerdict {
  JudgeVerdict verdict = JudgeVerdict::Pending;
  std::string rationale;
};

}  // namespace verided::distill::eval

namespace verided::core::json {

template <>
struct FieldReader<distill::eval::JudgeVerdict> {
  static bool read(Reader& r, distill::eval::JudgeVerdict& out) {
    // The position in this array becomes the enum value, so the names must keep the order of
    // JudgeVerdict: "fail" stands at 1 and Fail is 1. Reordering either side would swap verdicts
    // and still compile.
    static constexpr std::array<std::string_view, 3> kNames{"pass", "fail", "pending"};
    std::size_t index = 0;
    if (!read_unit_enum(r, kNames, index)) return false;
    // Reached only after a successful read; on failure out keeps the value it had.
    out = static_cast<distill::eval::JudgeVerdict>(index);
    return true;
  }
};

// Specialised in the namespace of the JSON templates, and ahead of judge, because the
// specialisation must be declared before core::json::read<RawVerdict> first needs it.
template <>
struct RecordTraits<distill::eval::RawVerdict> {
  static constexpr auto spec() {
    using distill::eval::RawVerdict;
    return record<RawVerdict>("RawVerdict", required("verdict", &RawVerdict::verdict),
                              optional("rationale", &RawVerdict::rationale));
  }
};

}  // namespace verided::core::json

namespace verided::distill::eval {

// Appended by judge to the metric's prompt. The keys and the three words must match the RawVerdict
// spec and the verdict names above, or replies that obey this text would fail to parse. cache_key
// hashes prompt_ and version_, not this text.
const std::string_view kJudgeReplyInstructions =
    "Judge by MEANING \u2014 reason about what the QUERY, ANSWER, and CONTEXT actually say, never by surface word "
    "overlap or keyword matching. Reply with ONLY a JSON object of the exact shape: "
    "{\"verdict\":\"<pass|fail|pending>\",\"rationale\":\"<short>\"}. Use \"pass\" when the metric's criterion is "
    "satisfied, \"fail\" when it is demonstrably NOT satisfied, and \"pending\" when you cannot determine the "
    "outcome from the given evidence. Never answer \"fail\" merely because you are unsure \u2014 an undeterminable "
    "case is \"pending\", not \"fail\". Do not include commentary outside the JSON.";

namespace judge_ops {

// The five metric prompts define pass and fail only; the pending outcome comes from
// kJudgeReplyInstructions. This one weighs the answer as a whole against the context and leaves
// the query out.
constexpr std::string_view kFaithfulness =
    "You are a FAITHFULNESS judge (the RAGAS faithfulness metric). Decide whether the ANSWER is faithful to the "
    "retrieved CONTEXT: every factual assertion the answer makes MUST be inferable from \u2014 entailed by \u2014 the "
    "context. This metric measures HALLUCINATION. Answer \"pass\" when the answer introduces NO claim the context "
    "does not support (no fabricated facts, no statement that contradicts the context). Answer \"fail\" when the "
    "answer asserts at least one fact that is absent from OR contradicted by the context. Reason about faithfulness "
    "of the ANSWER to the CONTEXT only \u2014 do not judge whether the answer addresses the query.";
// Differs from faithfulness by working claim by claim: one claim without a supporting span fails
// the whole answer.
constexpr std::string_view kGroundedness =
    "You are a GROUNDEDNESS judge (the TruLens groundedness metric). Decompose the ANSWER into its individual claims "
    "and decide whether EACH claim is grounded in the retrieved CONTEXT \u2014 traceable to a specific supporting span "
    "of that context. Answer \"pass\" when EVERY claim in the answer has explicit supporting evidence in the context. "
    "Answer \"fail\" when at least one claim has no grounding span in the context. Groundedness is per-claim "
    "attributability and is STRICTER than whole-answer entailment: an answer can be broadly consistent with the "
    "context yet still contain one un-attributable claim, and that fails.";
// Concerns query and context only. judge still sends the answer too, so the prompt has to tell the
// model to ignore it.
constexpr std::string_view kContextRelevance =
    "You are a CONTEXT-RELEVANCE judge (the RAGAS context-relevancy metric). Decide whether the retrieved CONTEXT is "
    "relevant to the QUERY: does the context contain material that pertains to what the query is asking? Answer "
    "\"pass\" when the context is on-topic and useful for answering the query. Answer \"fail\" when the context is "
    "off-topic or was retrieved in error for this query. Judge the CONTEXT against the QUERY only \u2014 ignore "
    "whether the ANSWER actually used the context.";
constexpr std::string_view kAnswerRelevance =
    "You are an ANSWER-RELEVANCE judge (the RAGAS answer-relevancy metric). Decide whether the ANSWER actually "
    "addresses the QUERY that was asked: is it on-point and responsive to the user's question? Answer \"pass\" when "
    "the answer directly addresses the query. Answer \"fail\" when the answer is evasive, off-topic, or answers a "
    "DIFFERENT question \u2014 a factually-correct answer to the wrong question fails this metric. Judge the ANSWER "
    "against the QUERY only.";
// Asks whether the context is complete, where context relevance asks only whether it is on topic;
// a relevant context can still fail here.
constexpr std::string_view kContextRecall =
    "You are a CONTEXT-RECALL judge (the RAGAS context-recall metric). Decide whether the retrieved CONTEXT contains "
    "ALL of the information needed to answer the QUERY \u2014 this measures the COMPLETENESS of retrieval. Answer "
    "\"pass\" when the context holds every fact required to produce a correct and complete answer to the query. "
    "Answer \"fail\" when the context is missing information the query needs to be answered. Judge the COMPLETENESS "
    "of the CONTEXT relative to the query's information need \u2014 not whether the ANSWER happens to be correct.";

DistillError judge_failed(std::string detail) { return DistillError(DistillError::Kind::LlmJudgeFailed, std::move(detail)); }

// The length prefix keeps field borders in the hashed bytes. Without it "ab" then "c" and "a" then
// "bc" would both give "abc" and share a key.
void append_field(std::string& out, std::string_view text) {
  std::uint64_t n = text.size();
  // Shifting fixes the byte order whatever the host's is. A length of 300 (0x012C) is written as
  // 2C 01 and six zero bytes.
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>((n >> (8 * i)) & 0xFF));
  out.append(text);
}

bool blank(std::string_view text) { return core::utf8::trim_white_space(text).empty(); }

}  // namespace judge_ops

std::string_view verdict_name(JudgeVerdict verdict) {
  switch (verdict) {
    case JudgeVerdict::Pass: return "pass";
    case JudgeVerdict::Fail: return "fail";
    case JudgeVerdict::Pending: return "pending";
  }
  // Reached only by a value outside the three enumerators. The switch has no default, so a
  // compiler that checks switches can report a newly added enumerator.
  return "pending";
}

std::optional<Judgment> InMemoryJudgmentCache::get(const std::string& key) {
  std::lock_guard lock(mu_);
  auto found = entries_.find(key);
  if (found == entries_.end()) return std::nullopt;
  // Copied while the lock is held, so the caller's judgment does not depend on what a later put
  // does to the entry.
  return found->second;
}

void InMemoryJudgmentCache::put(std::string key, Judgment judgment) {
  std::lock_guard lock(mu_);
  // The last writer wins. Two overlapping calls with the same key can both miss and both ask the
  // model, and the later result then replaces the earlier one.
  entries_.insert_or_assign(std::move(key), std::move(judgment));
}

std::size_t InMemoryJudgmentCache::size() const {
  std::lock_guard lock(mu_);
  return entries_.size();
}

std::string_view metric_version(RagMetric metric) {
  // Indexed by enum value, so the order must be that of RagMetric: ContextRecall is 4 and gives
  // "context-recall-v1". The version is hashed into the cache key, so raising it separates new
  // verdicts from old ones.
  static constexpr std::string_view kVersions[] = {"faithfulness-v1", "groundedness-v1", "context-relevance-v1",
                                                   "answer-relevance-v1", "context-recall-v1"};
  return kVersions[static_cast<std::size_t>(metric)];
}

std::string_view metric_prompt(RagMetric metric) {
  using namespace judge_ops;
  // Must keep the same order as the version table, or a judge would ask one metric's question
  // under another's version.
  static constexpr std::string_view kPrompts[] = {kFaithfulness, kGroundedness, kContextRelevance, kAnswerRelevance,
                                                  kContextRecall};
  return kPrompts[static_cast<std::size_t>(metric)];
}

// The constructor is private, so a judge starts with strings that passed these checks. The cache
// must not be null, because judge calls through it without a test.
Result<LlmJudge, DistillError> LlmJudge::create(std::string model, std::string version, std::string system_prompt,
                                                std::shared_ptr<const pellix::llm::LlmClient> client,
                                                std::shared_ptr<JudgmentCache> cache) {
  using namespace judge_ops;
  if (blank(model)) return std::unexpected(judge_failed("llm judge model is empty (must be supplied from .env, never hardcoded)"));
  if (blank(version))
    return std::unexpected(judge_failed("llm judge version is empty (the judge must be model+version pinned)"));
  if (blank(system_prompt))
    return std::unexpected(judge_failed("llm judge system prompt is empty (a metric-specific prompt is required)"));
  return LlmJudge(std::move(model), std::move(version), std::move(system_prompt), std::move(client), std::move(cache));
}

Result<LlmJudge, DistillError> LlmJudge::for_metric(RagMetric metric, std::shared_ptr<const pellix::llm::LlmClient> client,
                                                    std::string model, std::shared_ptr<JudgmentCache> cache) {
  // The version and prompt tables hold no blank text, so a blank model is the one thing create can
  // refuse here.
  return create(std::move(model), std::string(metric_version(metric)), std::string(metric_prompt(metric)),
                std::move(client), std::move(cache));
}

std::string LlmJudge::cache_key(const JudgeInput& input) const {
  std::string material;
  // The prompt and version are part of the material, so judges of different metrics can share one
  // cache: the same sample gets a different key under each.
  for (std::string_view part : {std::string_view(model_), std::string_view(version_), std::string_view(prompt_),
                                std::string_view(input.query), std::string_view(input.answer),
                                std::string_view(input.context)})
    judge_ops::append_field(material, part);
  return "judge:v1:" + core::sha256_hex(material);
}

// The input is taken by value because the coroutine may suspend and needs its own copy. The judge
// itself is not copied and must outlive the task.
async::Task<Result<Judgment, DistillError>> LlmJudge::judge(JudgeInput input) const {
  using namespace judge_ops;
  std::string key = cache_key(input);
  // A cached pending verdict counts as a hit too, so an undecided case is not asked again while
  // its entry exists.
  if (auto hit = cache_->get(key)) co_return std::move(*hit);
  pellix::llm::LlmRequest request;
  request.model = model_;
  request.system_prompt = prompt_ + "\n\n" + std::string(kJudgeReplyInstructions);
  pellix::llm::ConversationTurn turn;
  turn.role = pellix::llm::MessageRole::User;
  // The labels are the capitalised words the metric prompts use, which is how the model can tell
  // the three texts apart.
  turn.content = "QUERY:\n" + input.query + "\n\nANSWER:\n" + input.answer + "\n\nCONTEXT:\n" + input.context;
  // The clock's own tick differs between standard libraries, hence the explicit cast to
  // nanoseconds.
  turn.timestamp = std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
  request.messages.push_back(std::move(turn));
  // Constant, so repeated requests for the same input differ only in their timestamp.
  request.seed = 42;
  auto calling = pellix::llm::complete(client_, std::move(request));
  auto reply = co_await std::move(calling);
  if (!reply) co_return std::unexpected(judge_failed("llm-judge call failed: " + reply.error().to_string()));
  // A refused or filtered verdict is no verdict, however much of it reads as JSON.
  if (pellix::llm::is_no_answer(reply->finish_reason))
    co_return std::unexpected(judge_failed("llm-judge call failed: " +
                                           ::verided::llm::no_answer_text(reply->finish_reason, reply->refusal,
                                                                          reply->finish_word)));
  const std::string& text = reply->content;
  // Taking the first opening and the last closing brace drops prose or code fences around the
  // object. In ok {"verdict":"pass"}. the braces are at 3 and 20, so the slice is 20 - 3 + 1 = 18
  // characters. A brace in surrounding prose would be taken in as well.
  const auto open = text.find('{');
  const auto close = text.rfind('}');
  // The last test covers a reply such as "} {", where both braces exist but the length would
  // underflow.
  if (open == std::string::npos || close == std::string::npos || close < open)
    co_return std::unexpected(judge_failed("llm-judge response contained no JSON object"));
  auto raw = core::json::read<RawVerdict>(std::string_view(text).substr(open, close - open + 1));
  if (!raw) co_return std::unexpected(judge_failed("llm-judge response was not the expected JSON: " + raw.error().to_string()));
  Judgment judgment{raw->verdict, std::move(raw->rationale)};
  // The key is moved at its last use, while the judgment is copied because it is still to be
  // returned.
  cache_->put(std::move(key), judgment);
  co_return judgment;
}

}  // namespace verided::distill::eval
