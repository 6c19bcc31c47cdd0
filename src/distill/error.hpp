// DistillError: the one error of knowledge distillation and retrieval. Each kind renders a
// fixed message; kinds that carry a detail insert it where the message shows it. The folds
// turn the database framework's errors into it: the landing's and the embedding store's
// (tenant refusal to TenantScopeRequired, anything else PassFailed) and retrieval's
// (tenant refusal, reservoir refusal, anything else a store read error).
//
// Plain value; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "vantor/error.hpp"

namespace verided::distill {

class DistillError {
 public:
  enum class Kind : std::uint8_t {
    PassFailed,
    RetrievalFailed,
    TenantScopeRequired,
    ReservoirAccessDenied,
    AnchorUnresolvable,
    IllegibleDescription,
    ConfirmClearanceRefused,
    UnknownIngest,
    ConfirmPrincipalRefused,
    GovernanceVerificationFailed,
    EngineRetrieverMismatch,
    RankingEvalFailed,
    LlmJudgeFailed,
    ArtifactActivationCaptureFailed,
    StarterProbeSeedingFailed,
    ProbeExpectationScoringFailed,
    // A request the caller can correct (its message is the detail alone): documents that
    // share a source id, embeddings for rows the ingest does not hold.
    InvalidRequest,
  };

  // The Python exception family a kind is raised as.
  enum class PyClass : std::uint8_t { ValueError, PermissionError, RuntimeError };

  DistillError(Kind kind, std::string detail = {}) : kind_(kind), detail_(std::move(detail)) {}

  static DistillError pass_failed(std::string detail) { return {Kind::PassFailed, std::move(detail)}; }
  static DistillError retrieval_failed(std::string detail) { return {Kind::RetrievalFailed, std::move(detail)}; }

  Kind kind() const { return kind_; }
  const std::string& detail() const { return detail_; }
  std::string to_string() const;
  PyClass py_class() const;
  // "{context}: {message}": the text a Python caller sees.
  std::string with_context(std::string_view context) const;

  friend bool operator==(const DistillError&, const DistillError&) = default;

 private:
  Kind kind_;
  std::string detail_;
};

// The framework's tenant refusal becomes TenantScopeRequired; any other error PassFailed
// carrying its text.
DistillError fold_store_error(const vantor::VantorError& error);
// The same for an error already rendered by its caller: `tenant_refusal` says whether its
// cause was the framework's tenant refusal.
DistillError fold_store_text(bool tenant_refusal, std::string text);
// Retrieval's fold: tenant refusal, reservoir refusal ("access denied"), otherwise
// RetrievalFailed "store read error: {}".
DistillError fold_read_error(const vantor::VantorError& error);

// An LLM client's error text as this subsystem embeds it: every occurrence of the
// configured key replaced and URLs masked, so that neither reaches a message or a log.
std::string scrub_client_text(std::string_view text, const std::optional<std::string>& secret);

}  // namespace verided::distill
