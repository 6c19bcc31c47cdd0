/*
 * Sends each document to the model, reads the JSON object out of the reply and turns its clusters
 * into chunks, descriptions and anchors with ids derived from their position. Byte offsets from
 * the model are checked against the document before they are used. If asked, a second call then
 * judges the descriptions just collected for that document. Results gather in one outcome across
 * documents, and it is returned only when the last document has passed, so the helpers may leave
 * it half filled when they fail.
 */
#include "distill/pass.hpp"

#include <chrono>
#include <optional>

#include <fmt/format.h>

#include "core/json/record.hpp"
#include "pellix/llm/chat.hpp"

namespace verided::distill {

// The key names and the half-open byte offsets asked for here are a contract with the Llm reply
// structs and check_span below; change them together. The demand for at least one chunk per
// cluster is enforced in take_clusters.
const std::string_view kDistillationPrompt =
    "You are a knowledge-distillation agent performing topology-aware agentic chunking. Read the raw document and "
    "identify its SEMANTIC clusters \u2014 groups of passages that form one coherent unit of meaning. For EACH "
    "cluster author a plain-language description written for a NON-CODER domain expert: it must be retrievable AND "
    "legible, translating every technical term into ordinary words. Separately identify spans that are boilerplate "
    "(navigation, licence headers, repeated furniture) to drop from the index. Reply with ONLY a JSON object of the "
    "exact shape: "
    "{\"clusters\":[{\"description\":\"<plain-language>\",\"anchor\":\"<spec-path \u00a7heading OR artifact-path + "
    "symbol>\",\"chunks\":[{\"start\":<byte>,\"end\":<byte>}]}],\"boilerplate\":[{\"start\":<byte>,\"end\":<byte>}"
    "]}. Every start/end is a half-open [start,end) BYTE offset into the document. Each cluster MUST have at least "
    "one chunk. Do not include commentary outside the JSON.";

// The verdicts carry no id, so they can be tied to descriptions by order alone; that is why the
// prompt insists on one per description and check_verdicts compares the counts.
const std::string_view kLegibilityPrompt =
    "You are a legibility judge for a non-coder domain expert. You are given an ordered list of cluster "
    "descriptions. For EACH, decide whether it is written in plain language a non-coder can act on \u2014 every "
    "technical term translated, no opaque jargon. Reply with ONLY a JSON object of the exact shape: "
    "{\"verdicts\":[{\"legible\":<true|false>,\"reason\":\"<short>\"}]} with one verdict per description, in the "
    "SAME order. Do not include commentary outside the JSON.";

namespace pass_ops {

namespace json = core::json;

// Why a reply that `is_no_answer` holds nothing to read, as every road words it.
std::string no_answer_of(const pellix::llm::LlmResponse& reply) {
  return ::verided::llm::no_answer_text(reply.finish_reason, reply.refusal, reply.finish_word);
}

// The span as the model states it, in unsigned byte offsets; nothing about it is verified until
// check_span has seen the document.
struct LlmSpan {
  std::uint64_t start = 0;
  std::uint64_t end = 0;
  static constexpr auto json_record() {
    return json::record<LlmSpan>("LlmSpan", json::required("start", &LlmSpan::start),
                                 json::required("end", &LlmSpan::end));
  }
};

struct LlmCluster {
  std::string description;
  std::string anchor;
  std::vector<LlmSpan> chunks;
  static constexpr auto json_record() {
    return json::record<LlmCluster>("LlmCluster", json::required("description", &LlmCluster::description),
                                    json::required("anchor", &LlmCluster::anchor),
                                    json::required("chunks", &LlmCluster::chunks));
  }
};

// Boilerplate is optional, so a reply may leave it out when there is nothing to drop, while a
// reply without clusters is a parse error. An empty cluster list is accepted and yields no chunks.
struct LlmDistillResponse {
  std::vector<LlmCluster> clusters;
  std::vector<LlmSpan> boilerplate;
  static constexpr auto json_record() {
    return json::record<LlmDistillResponse>("LlmDistillResponse",
                                            json::required("clusters", &LlmDistillResponse::clusters),
                                            json::optional("boilerplate", &LlmDistillResponse::boilerplate));
  }
};

struct LlmLegibilityVerdict {
  bool legible = false;
  std::string reason;
  static constexpr auto json_record() {
    return json::record<LlmLegibilityVerdict>("LlmLegibilityVerdict",
                                              json::required("legible", &LlmLegibilityVerdict::legible),
                                              json::optional("reason", &LlmLegibilityVerdict::reason));
  }
};

// The wrapper object exists because extract_json_object cuts from brace to brace; a bare array of
// verdicts would lose its brackets.
struct LlmLegibilityVerdicts {
  std::vector<LlmLegibilityVerdict> verdicts;
  static constexpr auto json_record() {
    return json::record<LlmLegibilityVerdicts>("LlmLegibilityVerdicts",
                                               json::required("verdicts", &LlmLegibilityVerdicts::verdicts));
  }
};

// One system prompt, one user turn stamped now, seed 42 and nothing else set.
pellix::llm::LlmRequest chat_request(const std::string& model, std::string_view system, std::string user) {
  pellix::llm::LlmRequest request;
  request.model = model;
  request.system_prompt = std::string(system);
  pellix::llm::ConversationTurn turn;
  turn.role = pellix::llm::MessageRole::User;
  turn.content = std::move(user);
  // The system clock's own tick may be coarser than a nanosecond, so the time is cast to the
  // precision used here.
  turn.timestamp = std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
  request.messages.push_back(std::move(turn));
  request.seed = 42;
  return request;
}

// UTF-8 bytes of the form 10xxxxxx continue a character. In "é", stored as C3 A9, this is false
// for C3 and true for A9, so a cut before A9 would split the letter.
bool is_continuation(unsigned char byte) { return byte >= 0x80 && byte <= 0xBF; }

// Numbers from 0, matching the cluster index in the ids: two descriptions give the lines "0. ..."
// and "1. ...".
std::string judge_user_text(const std::vector<std::string>& descriptions) {
  std::string text = "Descriptions to judge (in order):\n";
  for (std::size_t i = 0; i < descriptions.size(); ++i) text += fmt::format("{}. {}\n", i, descriptions[i]);
  return text;
}

// Appends one document's clusters to the outcome; the descriptions go to `judged`.
Result<void, DistillError> take_clusters(const SourceDocument& doc, const LlmDistillResponse& reply,
                                         DistillOutcome& out, std::vector<std::string>& judged) {
  for (std::size_t i = 0; i < reply.clusters.size(); ++i) {
    const LlmCluster& cluster = reply.clusters[i];
    // A description without a chunk would point at no source text, so it fails the document
    // instead of being skipped.
    if (cluster.chunks.empty())
      return std::unexpected(DistillError::pass_failed(fmt::format(
          "cluster {} of source '{}' has no backing chunk (\u00a74 unbacked anchor)", i, doc.source_id)));
    // Ids come from positions in the reply, counted from 0 for each document. For source "doc",
    // the second chunk of the first cluster gets "doc::distilled::0::1" under cluster
    // "doc::cluster::0".
    ClusterDescription description{cluster_id(doc.source_id, i), cluster.description, CoverageStatus::Distilled, {}};
    for (std::size_t j = 0; j < cluster.chunks.size(); ++j) {
      auto span = check_span(doc, Span{cluster.chunks[j].start, cluster.chunks[j].end});
      if (!span) return std::unexpected(span.error());
      DistilledChunk chunk{chunk_id(doc.source_id, i, j), SourceRef{doc.source_id, doc.locator, *span},
                           CoverageStatus::Distilled, {AnchorRef{cluster.anchor, AnchorOrigin::Distilled}}};
      // The id is copied into the description before the chunk is moved away on the next line.
      description.chunk_refs.push_back(chunk.chunk_id);
      out.chunks.push_back(std::move(chunk));
    }
    out.descriptions.push_back(std::move(description));
    // The cluster's anchor is listed once here, although each of its chunks carries a copy as
    // well: a cluster with three chunks adds three chunks but one anchor.
    out.anchors.push_back(AnchorRef{cluster.anchor, AnchorOrigin::Distilled});
    judged.push_back(cluster.description);
    ++out.coverage.distilled_clusters;
  }
  // Boilerplate spans are validated like chunk spans but only counted; their offsets are not kept
  // in the outcome.
  for (const LlmSpan& span : reply.boilerplate) {
    auto checked = check_span(doc, Span{span.start, span.end});
    if (!checked) return std::unexpected(checked.error());
    ++out.coverage.boilerplate_dropped_spans;
  }
  return {};
}

Result<LlmDistillResponse, DistillError> read_distill_reply(std::string_view reply) {
  auto object = extract_json_object(reply);
  if (!object) return std::unexpected(object.error());
  auto parsed = json::read<LlmDistillResponse>(*object);
  if (!parsed)
    return std::unexpected(
        DistillError::pass_failed("distillation response was not the expected JSON: " + parsed.error().to_string()));
  return std::move(*parsed);
}

// Accepts only a full set of favourable verdicts. The count is compared first, so a judge that
// leaves out a description cannot pass it by silence; after that a single illegible verdict fails
// the document.
Result<void, DistillError> check_verdicts(const SourceDocument& doc, std::string_view reply, std::size_t expected) {
  auto object = extract_json_object(reply);
  if (!object) return std::unexpected(object.error());
  auto parsed = json::read<LlmLegibilityVerdicts>(*object);
  if (!parsed)
    return std::unexpected(DistillError::pass_failed("legibility-judge response was not the expected JSON: " +
                                                     parsed.error().to_string()));
  if (parsed->verdicts.size() != expected)
    return std::unexpected(
        DistillError::pass_failed(fmt::format("legibility judge for source '{}' returned {} verdicts for {} descriptions",
                                              doc.source_id, parsed->verdicts.size(), expected)));
  for (const auto& verdict : parsed->verdicts)
    if (!verdict.legible) return std::unexpected(DistillError(DistillError::Kind::IllegibleDescription));
  return {};
}

}  // namespace pass_ops

// Tolerates prose or code fences around the object. In `Sure: {"a":1} ok` the braces sit at 6 and
// 12, so 7 characters are returned. Text such as "} {" has its last closing brace before the first
// opening one and is refused. The result is a view into `reply`, which must outlive it, and is not
// yet known to be valid JSON.
Result<std::string_view, DistillError> extract_json_object(std::string_view reply) {
  const auto open = reply.find('{');
  const auto close = reply.rfind('}');
  if (open == std::string_view::npos || close == std::string_view::npos || close < open)
    return std::unexpected(DistillError::pass_failed("LLM response contained no JSON object"));
  return reply.substr(open, close - open + 1);
}

// The order of the tests matters: start < end and end <= length together make the byte reads below
// stay inside the content.
Result<Span, DistillError> check_span(const SourceDocument& doc, Span span) {
  const std::uint64_t len = doc.content.size();
  if (span.start >= span.end)
    return std::unexpected(DistillError::pass_failed(fmt::format(
        "invalid span [{}, {}) for source '{}': start must be < end", span.start, span.end, doc.source_id)));
  if (span.end > len)
    return std::unexpected(DistillError::pass_failed(fmt::format("span [{}, {}) for source '{}' exceeds content length {}",
                                                                 span.start, span.end, doc.source_id, len)));
  // An end equal to the length has no byte to inspect and is a boundary by itself. For "aéb",
  // bytes 61 C3 A9 62, the span [1, 3) passes because C3 and 62 both start characters, while [1,
  // 2) is refused because A9 continues one.
  const auto byte = [&](std::uint64_t at) { return static_cast<unsigned char>(doc.content[at]); };
  if ((span.start > 0 && pass_ops::is_continuation(byte(span.start))) ||
      (span.end < len && pass_ops::is_continuation(byte(span.end))))
    return std::unexpected(DistillError::pass_failed(fmt::format(
        "span [{}, {}) for source '{}' is not on a UTF-8 char boundary", span.start, span.end, doc.source_id)));
  return span;
}

// Documents and config are taken by value so that they live in the coroutine frame across the
// awaits; references could dangle once the caller has moved on.
async::Task<Result<DistillOutcome, DistillError>> DistillPass::run(std::vector<SourceDocument> docs,
                                                                    DistillConfig config) const {
  using namespace pass_ops;
  DistillOutcome outcome;
  for (const SourceDocument& doc : docs) {
    std::string user = fmt::format("Source id: {}\nLocator: {}\n---\n{}", doc.source_id, doc.locator, doc.content);
    pellix::llm::LlmRequest request = chat_request(model_, kDistillationPrompt, std::move(user));
    auto reply = co_await pellix::llm::complete(client_, std::move(request));
    if (!reply)
      co_return std::unexpected(DistillError::pass_failed("distillation LLM call failed: " + scrub_client_text(reply.error().to_string(), secret_)));
    // A call can succeed and still carry no answer; testing this first reports the finish reason
    // rather than a misleading JSON error.
    if (pellix::llm::is_no_answer(reply->finish_reason))
      co_return std::unexpected(DistillError::pass_failed("distillation LLM call failed: " + no_answer_of(*reply)));
    auto parsed = read_distill_reply(reply->content);
    if (!parsed) co_return std::unexpected(parsed.error());
    // Fresh for each document, so the judge sees only this document's descriptions and its verdict
    // count can be matched to them.
    std::vector<std::string> judged;
    auto taken = take_clusters(doc, *parsed, outcome, judged);
    if (!taken) co_return std::unexpected(taken.error());
    // With no clusters there is nothing to judge, and the second call is saved.
    if (!config.require_legible_descriptions || judged.empty()) continue;
    pellix::llm::LlmRequest judge = chat_request(model_, kLegibilityPrompt, judge_user_text(judged));
    auto verdicts = co_await pellix::llm::complete(client_, std::move(judge));
    if (!verdicts)
      co_return std::unexpected(
          DistillError::pass_failed("legibility-judge LLM call failed: " + scrub_client_text(verdicts.error().to_string(), secret_)));
    if (pellix::llm::is_no_answer(verdicts->finish_reason))
      co_return std::unexpected(DistillError::pass_failed("legibility-judge LLM call failed: " + no_answer_of(*verdicts)));
    auto checked = check_verdicts(doc, verdicts->content, judged.size());
    if (!checked) co_return std::unexpected(checked.error());
  }
  co_return outcome;
}

}  // namespace verided::distill
