/*
 * Turns a failure kind plus a detail string into the message and the Python exception class a
 * caller sees, and folds database errors into that same value. The message is built on demand from
 * the stored kind and detail, so the raw detail stays available to code that wants it without the
 * prefix. The folds look at the framework error's type, not its wording, to pick out refusals.
 * Text scrubbing is a separate step that no conversion here applies by itself.
 */
#include "distill/error.hpp"

#include <fmt/format.h>

#include "redact/secret_scrub.hpp"
#include "redact/url_mask.hpp"

namespace verided::distill {

// The tenant, reservoir, legibility and clearance kinds ignore the detail, so anything stored
// there is lost from the message. InvalidRequest returns the detail with no prefix.
std::string DistillError::to_string() const {
  switch (kind_) {
    case Kind::PassFailed: return "distillation pass failed: " + detail_;
    case Kind::RetrievalFailed: return "retrieval failed: " + detail_;
    case Kind::TenantScopeRequired:
      return "tenant scope required for retrieval (fail-closed): tenant must be non-empty";
    case Kind::ReservoirAccessDenied:
      return "reservoir access denied (fail-closed): the caller's trust boundary does not match the engine's "
             "reservoir";
    case Kind::AnchorUnresolvable: return "accountability anchor does not grep-resolve: " + detail_;
    case Kind::IllegibleDescription: return "cluster description failed the plain-language legibility gate";
    case Kind::ConfirmClearanceRefused: return "confirm-ledger refused durable write: clearance not satisfied";
    case Kind::UnknownIngest: return fmt::format("confirm-ledger: unknown ingest '{}' (never staged)", detail_);
    case Kind::ConfirmPrincipalRefused: return "confirm-ledger refused: the confirming principal " + detail_;
    case Kind::GovernanceVerificationFailed: return "governance verification failed (fail-closed): " + detail_;
    case Kind::EngineRetrieverMismatch:
      // The one argument fills all three {0} places: a detail of "model" reads "engine/retriever
      // model mismatch", then "write-side model" and "read-side model". The detail must therefore
      // be a bare noun, not a sentence.
      return fmt::format(
          "engine/retriever {0} mismatch: the composed engine's write-side {0} does not match the retriever's "
          "read-side {0} (fail-closed \u2014 reconcile them at construction)",
          detail_);
    case Kind::RankingEvalFailed: return "ranking-metrics eval failed: " + detail_;
    case Kind::LlmJudgeFailed: return "llm judge failed to produce a verdict: " + detail_;
    case Kind::ArtifactActivationCaptureFailed: return "artifact-activation capture failed: " + detail_;
    case Kind::StarterProbeSeedingFailed: return "starter-probe seeding failed: " + detail_;
    case Kind::ProbeExpectationScoringFailed: return "probe-expectation scoring failed: " + detail_;
    case Kind::InvalidRequest: return detail_;
  }
  // Reached only by a value outside the enumerators, since each case above returns.
  return detail_;
}

// Kinds not listed, TenantScopeRequired and ConfirmPrincipalRefused among them, fall to
// RuntimeError. A newly added kind does so silently too.
DistillError::PyClass DistillError::py_class() const {
  switch (kind_) {
    case Kind::IllegibleDescription:
    case Kind::UnknownIngest:
    case Kind::InvalidRequest: return PyClass::ValueError;
    case Kind::ReservoirAccessDenied:
    case Kind::ConfirmClearanceRefused:
    case Kind::GovernanceVerificationFailed: return PyClass::PermissionError;
    default: return PyClass::RuntimeError;
  }
}

std::string DistillError::with_context(std::string_view context) const {
  return fmt::format("{}: {}", context, to_string());
}

DistillError fold_store_error(const vantor::VantorError& error) {
  return fold_store_text(error.as<vantor::VantorError::TenantRequired>() != nullptr, error.to_string());
}

DistillError fold_store_text(bool tenant_refusal, std::string text) {
  if (tenant_refusal) return DistillError(DistillError::Kind::TenantScopeRequired);
  return DistillError::pass_failed(std::move(text));
}

// The two refusals drop the framework's text and give fixed messages; only the last branch carries
// that text on.
DistillError fold_read_error(const vantor::VantorError& error) {
  if (error.as<vantor::VantorError::TenantRequired>()) return DistillError(DistillError::Kind::TenantScopeRequired);
  if (error.as<vantor::VantorError::ReservoirDenied>()) return DistillError(DistillError::Kind::ReservoirAccessDenied);
  return DistillError::retrieval_failed("store read error: " + error.to_string());
}

// The key is replaced in the raw text first, so one that sits inside a URL is still matched before
// masking rewrites the URL. Without a configured key only the masking runs.
std::string scrub_client_text(std::string_view text, const std::optional<std::string>& secret) {
  const std::string out = secret ? redact::redact_known_value(text, *secret) : std::string(text);
  return redact::url_mask::mask_urls_in_text(out);
}

}  // namespace verided::distill
