// GovernedAgent: one role of a compiled organisation at one trust posture, deciding every
// tool call of that role through the governance engine. Tools must be registered before they
// can be allowed (an unregistered tool is blocked without asking the engine), and a
// registration may only be replaced by one that is no looser. A recording agent writes each
// decision, default-deny ones included, as an audit row and an evidence record before it
// hands the verdict back; a decision that cannot be written is refused with an error.
//
// GovernanceRecorder bundles the engine, the audit router and the evidence sink that the
// agents built from it share.
//
// Thread safety: any number of threads may call one agent. The registry has one
// reader-writer lock, never held while the engine is asked; router and sink serialise their
// own writes.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "governance/addressing.hpp"
#include "governance/engine.hpp"
#include "governance/errors.hpp"
#include "governance/verdict.hpp"
#include "zarn/audit_router.hpp"
#include "zarn/observation.hpp"

namespace verided::zarn {

using governance::GovernanceVerdict;
using governance::ZarnError;

// The evidence schema of a governed tool decision.
inline constexpr std::string_view kVerdictEvidenceSchema = "zarn.governance.verdict.v1";

struct ToolRegistration {
  std::optional<double> estimated_cost;  // USD per call, evaluated as "transaction_amount"
  std::string action;
  std::optional<std::string> resource;  // declared data source
  std::optional<std::string> description;
};

// Why a file-backed recorder could not be opened: its directory, one of its three zone
// files (`name` the bare file name), or its evidence file; `error` is the store's or the
// operating system's text.
struct RecorderOpenError {
  enum class Stage : std::uint8_t { Directory, AuditFile, EvidenceSink };
  Stage stage = Stage::Directory;
  std::string name;  // the directory as given, or the bare file name
  std::string error;

  // "failed to create audit directory '{dir}': {error}", "failed to open audit file
  // '{name}': {error}", "failed to open evidence sink '{name}': {error}".
  std::string message() const;
};

struct GovernanceRecorder {
  std::shared_ptr<governance::GovernanceEngine> engine;
  std::shared_ptr<TieredAuditRouter> router;
  std::shared_ptr<ObservationSink> sink;

  // In-memory stores on all four tiers and an in-memory sink.
  static GovernanceRecorder in_memory(std::shared_ptr<governance::GovernanceEngine> engine);
  // Under `directory` (created owner-only with its missing parents): "zone1-pseudo.jsonl",
  // "zone2-guardian.jsonl", "zone3-cognate.jsonl" and "evidence.jsonl", each mode 0600 and
  // kept with its content. Zone 4 has no store, so decisions of delegated agents are refused.
  static Result<GovernanceRecorder, RecorderOpenError> file_backed(std::shared_ptr<governance::GovernanceEngine> engine,
                                                            const std::string& directory);
};

class GovernedAgent {
 public:
  // Enforcement only: verdicts are returned, nothing is written.
  static Result<std::shared_ptr<GovernedAgent>, ZarnError> create(std::shared_ptr<governance::GovernanceEngine> engine,
                                                                  std::string_view role_address,
                                                                  TrustPostureLevel posture);
  // Recording: uses the recorder's engine, writes every decision to its router and sink.
  static Result<std::shared_ptr<GovernedAgent>, ZarnError> with_recorder(const GovernanceRecorder& recorder,
                                                                         std::string_view role_address,
                                                                         TrustPostureLevel posture);

  Result<void, ZarnError> register_tool(std::string action, std::optional<double> estimated_cost,
                                        std::optional<std::string> resource);
  Result<void, ZarnError> register_tool_with_description(std::string action, std::optional<double> estimated_cost,
                                                         std::optional<std::string> resource,
                                                         std::string description);
  bool unregister_tool(std::string_view action);
  bool is_tool_registered(std::string_view action) const;
  // In byte order of the names.
  std::vector<std::string> registered_tools() const;

  Result<void, ZarnError> refresh_context();
  Result<GovernanceVerdict, ZarnError> check_tool(std::string_view action);

  std::string role_address() const { return role_address_.text(); }
  // "pseudo_agent", "supervised", ...
  std::string_view posture() const { return governance::posture_name(posture_); }
  TrustPostureLevel posture_level() const { return posture_; }
  // The frozen context, taken from the engine at construction and by refresh_context.
  std::shared_ptr<const governance::GovernanceContext> context() const;
  bool is_recording() const { return recorder_.has_value(); }

  GovernedAgent(std::shared_ptr<governance::GovernanceEngine> engine, governance::Address role_address,
                TrustPostureLevel posture, std::optional<GovernanceRecorder> recorder,
                std::shared_ptr<const governance::GovernanceContext> context);

 private:
  Result<void, ZarnError> register_entry(ToolRegistration entry);
  // Writes the decision (audit row, then evidence) when recording.
  Result<void, ZarnError> run_governed(const GovernanceVerdict& verdict);

  std::shared_ptr<governance::GovernanceEngine> engine_;
  governance::Address role_address_;
  TrustPostureLevel posture_;
  std::optional<GovernanceRecorder> recorder_;
  mutable std::mutex context_mutex_;
  std::shared_ptr<const governance::GovernanceContext> context_;
  mutable std::shared_mutex tools_mutex_;
  std::map<std::string, ToolRegistration, std::less<>> tools_;
};

}  // namespace verided::zarn
