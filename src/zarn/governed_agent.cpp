/*
 * Puts a role's tool calls before the governance engine and, when a recorder is attached, records
 * the decision before the caller gets it. A tool is first registered with its cost and resource;
 * check_tool looks it up, asks the engine or denies an unknown name, and passes the verdict to
 * run_governed. That writes an audit row and then an evidence record, and a failure of either
 * turns the verdict into an error, so nothing goes ahead unrecorded. The tool table and the cached
 * context have separate mutexes, and neither is held while the engine is called.
 */
#include "zarn/governed_agent.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <utility>

#include <fmt/format.h>

#include "core/json/json.hpp"
#include "core/result_try.hpp"
#include "core/text_forms.hpp"
#include "observability/diag.hpp"
#include "zarn/internal/line_file.hpp"

namespace verided::zarn {

namespace {

using AgentEngine = governance::GovernanceEngine;

// An absent cost prints as None, which keeps it apart from a declared cost of zero in the refusal
// message.
std::string agent_cost_debug(const std::optional<double>& cost) {
  return cost ? core::text_forms::some_debug(core::text_forms::float_debug(*cost)) : std::string("None");
}

std::string agent_resource_debug(const std::optional<std::string>& resource) {
  return resource ? core::text_forms::some_debug(core::text_forms::string_debug(*resource)) : std::string("None");
}

// The new registration may replace the old one only when it loosens neither the declared
// cost (evaluated as the transaction amount) nor the declared data source.
std::optional<std::string> agent_widening(const ToolRegistration& old_entry, const ToolRegistration& new_entry) {
  // NaN compares false, so a NaN cost never passes against a registered one.
  const bool cost_ok = !old_entry.estimated_cost ||
                       (new_entry.estimated_cost && *new_entry.estimated_cost >= *old_entry.estimated_cost);
  // With 5.0 registered, a new cost of 5.0 or 7.0 passes, while 3.0 or no cost is refused. If the
  // old entry declared no cost, this check passes whatever the new one says.
  if (!cost_ok) {
    return fmt::format(
        "re-registration of tool '{}' would widen its governance policy by loosening the declared cost (from {} to "
        "{} USD); the declared cost is evaluated as the 'transaction_amount' context key, so lowering or removing "
        "it weakens the financial dimension. Unregister the tool first to loosen its policy.",
        new_entry.action, agent_cost_debug(old_entry.estimated_cost), agent_cost_debug(new_entry.estimated_cost));
  }
  // Compared for plain equality, so going from none to some resource is refused as well. When the
  // cost and the resource both change for the worse, only the cost is reported, since it is
  // checked first.
  if (old_entry.resource != new_entry.resource) {
    return fmt::format(
        "re-registration of tool '{}' may widen its governance policy by changing the declared resource (from {} "
        "to {}); the declared resource is evaluated as the data source of the data-access dimension, and this "
        "validator sees no envelope, so it cannot prove ANY change no-looser — declaring a resource, dropping one, "
        "and retargeting are all refused. Unregister the tool first to change it.",
        new_entry.action, agent_resource_debug(old_entry.resource), agent_resource_debug(new_entry.resource));
  }
  // The description takes no part in the comparison and may change freely.
  return std::nullopt;
}

// The role's context from the engine: the role must be one the engine knows.
Result<std::shared_ptr<const governance::GovernanceContext>, ZarnError> agent_fetch_context(
    AgentEngine& engine, std::string_view address_text, TrustPostureLevel posture) {
  // An error from the engine is passed on to the caller. The context is then shared as const, so
  // threads can hold the same one without copying it.
  VERIDED_TRY(context, engine.get_context(address_text, posture));
  return std::make_shared<const governance::GovernanceContext>(std::move(*context));
}

// Names the engine's zone as well, so that a reader of the error can tell an approved action that
// could not be recorded from one that was blocked anyway.
std::string agent_unrecorded(const GovernanceVerdict& verdict, std::string_view stage, std::string_view error) {
  return fmt::format(
      "governance decision for action '{}' could not be recorded at the {} stage: {}; refusing the action because "
      "it cannot be audited (engine verdict was {})",
      verdict.action, stage, error, governance::zone_name(verdict.zone));
}

void agent_log_failure(std::string_view message, const GovernanceVerdict& verdict, const std::string& role,
                       const std::string& error) {
  observability::emit(observability::Level::Error, "zarn.agent", message,
                      {{"action", verdict.action},
                       {"role", role},
                       {"zone", std::string(governance::zone_name(verdict.zone))},
                       {"error", error}});
}

// Packs the verdict into an evidence record: zone and action are fields of their own, while
// details, reason and role address go into the JSON payload. The timestamp is taken here, so it
// tells when the evidence was made.
Evidence agent_evidence(const GovernanceVerdict& verdict, const std::string& source) {
  std::vector<core::json::Json::Member> detail_members;
  for (const auto& [key, value] : verdict.details) detail_members.emplace_back(key, core::json::Json(value));
  std::vector<core::json::Json::Member> members;
  // from_sorted takes its members already in key order, hence details, reason, role_address. A new
  // member must go in at its alphabetical place, and the loop above likewise relies on
  // verdict.details being iterated in key order.
  members.emplace_back("details", core::json::Json(core::json::JsonObject::from_sorted(std::move(detail_members))));
  members.emplace_back("reason", core::json::Json(verdict.reason));
  members.emplace_back("role_address", core::json::Json(verdict.role_address));
  return Evidence{std::string(kVerdictEvidenceSchema),
                  source,
                  audit_timestamp_now(),
                  verdict.zone,
                  verdict.action,
                  core::json::Json(core::json::JsonObject::from_sorted(std::move(members)))};
}

// The directory and its missing parents, owner-only; an existing path must be a directory.
Result<void, std::string> agent_make_directory(const std::string& directory) {
  // Makes one prefix per slash and then the whole path: "/a/b" tries "/a" and then "/a/b". The
  // search starts at 1 so that a leading slash does not yield an empty first prefix.
  for (std::size_t at = directory.find('/', 1); ; at = directory.find('/', at + 1)) {
    const std::string prefix = directory.substr(0, at);
    // EEXIST is accepted because parents usually exist already; such a directory keeps the mode it
    // has. Mode 0700 applies only to those created here.
    if (!prefix.empty() && ::mkdir(prefix.c_str(), 0700) != 0 && errno != EEXIST) {
      return unexpected(line_file::os_failure(errno).text);
    }
    // The test comes after the mkdir because the last round, where no slash is left, is the one
    // that makes the full path.
    if (at == std::string::npos) break;
  }
  struct stat info {};
  // mkdir also gives EEXIST for a plain file, so the final path is looked up to make sure it is a
  // directory. An empty path, for which the loop creates nothing, fails here too.
  if (::stat(directory.c_str(), &info) != 0) return unexpected(line_file::os_failure(errno).text);
  if (!S_ISDIR(info.st_mode)) return unexpected(line_file::os_failure(ENOTDIR).text);
  return {};
}

}  // namespace

GovernanceRecorder GovernanceRecorder::in_memory(std::shared_ptr<governance::GovernanceEngine> engine) {
  // Nothing is opened on disk, so unlike file_backed this cannot fail with a RecorderOpenError.
  return GovernanceRecorder{std::move(engine), TieredAuditRouter::build_default_memory(),
                            std::make_shared<InMemoryObservationSink>()};
}

std::string RecorderOpenError::message() const {
  switch (stage) {
    case Stage::Directory: return fmt::format("failed to create audit directory '{}': {}", name, error);
    case Stage::AuditFile: return fmt::format("failed to open audit file '{}': {}", name, error);
    case Stage::EvidenceSink: break;
  }
  // Stage::EvidenceSink breaks out of the switch to reach this line. For both file stages the name
  // is the bare file name; only the directory stage carries a path.
  return fmt::format("failed to open evidence sink '{}': {}", name, error);
}

Result<GovernanceRecorder, RecorderOpenError> GovernanceRecorder::file_backed(
    std::shared_ptr<governance::GovernanceEngine> engine, const std::string& directory) {
  using Stage = RecorderOpenError::Stage;
  // Must come first, since the files opened below lie inside this directory.
  if (auto made = agent_make_directory(directory); !made) {
    return unexpected(RecorderOpenError{Stage::Directory, directory, std::move(made.error())});
  }
  // Zone4Delegated has no entry because FileAuditStore::open_for_tier refuses it; its slot in
  // stores is not filled here.
  static constexpr std::pair<PostureTier, std::string_view> kFiles[] = {
      {PostureTier::Zone1Pseudo, "zone1-pseudo.jsonl"},
      {PostureTier::Zone2Guardian, "zone2-guardian.jsonl"},
      {PostureTier::Zone3Cognate, "zone3-cognate.jsonl"}};
  TieredAuditRouter::Stores stores;
  for (const auto& [tier, file] : kFiles) {
    auto store = FileAuditStore::open_for_tier(tier, directory + "/" + std::string(file));
    // Returns at the first failure, and files created before it stay on disk. Opening the same
    // directory again later is fine, as existing paths are accepted.
    if (!store) return unexpected(RecorderOpenError{Stage::AuditFile, std::string(file), store.error().message()});
    // The tier's numeric value is the index into stores, so the enum's values and the layout of
    // Stores have to agree.
    stores[static_cast<std::size_t>(tier)] = std::move(*store);
  }
  auto sink = FileObservationSink::open(directory + "/evidence.jsonl");
  if (!sink) return unexpected(RecorderOpenError{Stage::EvidenceSink, "evidence.jsonl", sink.error().message()});
  return GovernanceRecorder{std::move(engine), std::make_shared<TieredAuditRouter>(std::move(stores)),
                            std::move(*sink)};
}

// Takes its arguments as they are. create and with_recorder do the checking: they parse the
// address and fetch a context for that same address and posture.
GovernedAgent::GovernedAgent(std::shared_ptr<governance::GovernanceEngine> engine, governance::Address role_address,
                             TrustPostureLevel posture, std::optional<GovernanceRecorder> recorder,
                             std::shared_ptr<const governance::GovernanceContext> context)
    : engine_(std::move(engine)),
      role_address_(std::move(role_address)),
      posture_(posture),
      recorder_(std::move(recorder)),
      context_(std::move(context)) {}

Result<std::shared_ptr<GovernedAgent>, ZarnError> GovernedAgent::create(
    std::shared_ptr<governance::GovernanceEngine> engine, std::string_view role_address, TrustPostureLevel posture) {
  // Parsed before the engine is asked, so a malformed address is reported as such and not as an
  // unknown role.
  auto address = governance::Address::parse(role_address);
  if (!address) return unexpected(ZarnError(std::move(address.error())));
  // Uses *engine, so it has to come before engine is moved into the agent; the pointer must not be
  // null.
  VERIDED_TRY(context, agent_fetch_context(*engine, role_address, posture));
  // The nullopt means no recorder: this agent's verdicts are returned without being written
  // anywhere.
  return std::make_shared<GovernedAgent>(std::move(engine), std::move(*address), posture, std::nullopt,
                                         std::move(*context));
}

Result<std::shared_ptr<GovernedAgent>, ZarnError> GovernedAgent::with_recorder(const GovernanceRecorder& recorder,
                                                                               std::string_view role_address,
                                                                               TrustPostureLevel posture) {
  auto address = governance::Address::parse(role_address);
  if (!address) return unexpected(ZarnError(std::move(address.error())));
  VERIDED_TRY(context, agent_fetch_context(*recorder.engine, role_address, posture));
  // The agent keeps its own copy of the recorder, but the copy shares the engine, router and sink,
  // so several agents made from one recorder write to the same trail.
  return std::make_shared<GovernedAgent>(recorder.engine, std::move(*address), posture, recorder,
                                         std::move(*context));
}

Result<void, ZarnError> GovernedAgent::register_tool(std::string action, std::optional<double> estimated_cost,
                                                     std::optional<std::string> resource) {
  // Has no description, so registering again this way drops one given earlier.
  return register_entry(ToolRegistration{estimated_cost, std::move(action), std::move(resource), std::nullopt});
}

Result<void, ZarnError> GovernedAgent::register_tool_with_description(std::string action,
                                                                      std::optional<double> estimated_cost,
                                                                      std::optional<std::string> resource,
                                                                      std::string description) {
  return register_entry(
      ToolRegistration{estimated_cost, std::move(action), std::move(resource), std::move(description)});
}

// Adds a new tool or replaces an existing one, the latter only if agent_widening finds nothing
// looser. On refusal the old entry stays in force unchanged.
Result<void, ZarnError> GovernedAgent::register_entry(ToolRegistration entry) {
  if (entry.action.empty()) return unexpected(ZarnError::governance("tool action name must not be empty"));
  // Check and insert under one lock, so two registrations cannot both pass against one entry.
  const std::unique_lock lock(tools_mutex_);
  const auto found = tools_.find(entry.action);
  if (found == tools_.end()) {
    // The key is copied first because the entry, which holds the same string, is moved in the very
    // next call.
    std::string key = entry.action;
    tools_.emplace(std::move(key), std::move(entry));
    return {};
  }
  if (auto widening = agent_widening(found->second, entry)) {
    return unexpected(ZarnError::governance(std::move(*widening)));
  }
  // Replaces the whole entry, so the cost just accepted becomes the floor for the next
  // registration: after 5.0 and then 7.0, going back to 5.0 is refused.
  found->second = std::move(entry);
  return {};
}

// After this, check_tool blocks the action, and a new registration is compared with nothing, which
// makes this the way to loosen a tool's policy. Returns false if the name was not registered.
bool GovernedAgent::unregister_tool(std::string_view action) {
  const std::unique_lock lock(tools_mutex_);
  const auto found = tools_.find(action);
  if (found == tools_.end()) return false;
  tools_.erase(found);
  return true;
}

// The answer holds only for the moment of the call, as another thread may change the table right
// after. check_tool does its own lookup and does not depend on this.
bool GovernedAgent::is_tool_registered(std::string_view action) const {
  const std::shared_lock lock(tools_mutex_);
  return tools_.find(action) != tools_.end();
}

std::vector<std::string> GovernedAgent::registered_tools() const {
  const std::shared_lock lock(tools_mutex_);
  std::vector<std::string> names;
  names.reserve(tools_.size());
  // Names are copied under the shared lock, so the list stays valid when tools are removed later.
  for (const auto& entry : tools_) names.push_back(entry.first);
  return names;
}

std::shared_ptr<const governance::GovernanceContext> GovernedAgent::context() const {
  const std::lock_guard lock(context_mutex_);
  // Hands out a shared pointer; a caller that holds it keeps that context even after
  // refresh_context installs another.
  return context_;
}

Result<void, ZarnError> GovernedAgent::refresh_context() {
  const std::string text = role_address_.text();
  // Fetched before the lock is taken, so readers of context() do not wait for the engine. If the
  // fetch fails, the function returns here and the old context stays in place.
  VERIDED_TRY(fresh, agent_fetch_context(*engine_, text, posture_));
  const std::lock_guard lock(context_mutex_);
  context_ = std::move(*fresh);
  return {};
}

// Decides one action and returns the verdict only once run_governed has accepted it. A blocked
// action is still a successful result, with the zone saying so; an error means there was no
// decision or it could not be recorded.
Result<GovernanceVerdict, ZarnError> GovernedAgent::check_tool(std::string_view action) {
  std::optional<ToolRegistration> entry;
  {
    const std::shared_lock lock(tools_mutex_);
    const auto found = tools_.find(action);
    // Copied so that the lock can be released before the engine and the recorder do their work. A
    // registration changed meanwhile takes effect from the next check.
    if (found != tools_.end()) entry = found->second;
  }
  const std::string role = role_address_.text();
  GovernanceVerdict verdict;
  if (entry) {
    governance::NumericContext numbers;
    // Without a declared cost the key is left out rather than set to 0, so the engine is not told
    // of an amount that nobody declared.
    if (entry->estimated_cost) numbers.emplace("transaction_amount", *entry->estimated_cost);
    VERIDED_TRY(decided, engine_->verify_action(role, action, numbers, nullptr, entry->resource));
    verdict = std::move(*decided);
  } else {
    // An unknown name never reaches the engine. The verdict is filled in by hand instead, and it
    // goes through run_governed like any other, so attempts on unregistered tools are recorded
    // too.
    verdict.reason = fmt::format("action '{}' is not registered (default-deny)", action);
    verdict.action = std::string(action);
    verdict.role_address = role;
    verdict.zone = governance::GradientZone::Blocked;
  }
  if (auto recorded = run_governed(verdict); !recorded) return unexpected(std::move(recorded.error()));
  return verdict;
}

Result<void, ZarnError> GovernedAgent::run_governed(const GovernanceVerdict& verdict) {
  // Without a recorder there is nothing to write, and the verdict stands as decided.
  if (!recorder_) return {};
  const std::string role = role_address_.text();
  const TieredAuditEvent event = TieredAuditEvent::from_verdict(verdict, posture_);
  // The audit row goes first. If it fails, no evidence is emitted, so an evidence record never
  // exists without the row that belongs to it.
  if (auto appended = recorder_->router->append(event); !appended) {
    const std::string error = appended.error().message();
    agent_log_failure("zarn.agent.audit.append.error", verdict, role, error);
    return unexpected(ZarnError::governance(agent_unrecorded(verdict, "audit", error)));
  }
  // By now the row has been appended and is not taken back, which is why a failure here is
  // answered with a second row.
  if (auto emitted = recorder_->sink->emit(agent_evidence(verdict, role)); !emitted) {
    const std::string error = emitted.error().message();
    agent_log_failure("zarn.agent.observation.emit.error", verdict, role, error);
    // The row above may say the action went ahead; it did not, so the trail says so too.
    GovernanceVerdict refused = verdict;
    // Only the zone and the reason change; the action, role and details stay as in the first row,
    // which lets the two be matched.
    refused.zone = governance::GradientZone::Blocked;
    refused.reason = fmt::format("refused after the decision: its evidence record could not be written ({})", error);
    // A best effort: if this row fails as well, that is only logged, and the caller still gets the
    // evidence error that caused it.
    if (auto corrected = recorder_->router->append(TieredAuditEvent::from_verdict(refused, posture_)); !corrected) {
      agent_log_failure("zarn.agent.audit.append.error", refused, role, corrected.error().message());
    }
    // Built from the original verdict, not from refused, so the message shows what the engine had
    // decided.
    return unexpected(ZarnError::governance(agent_unrecorded(verdict, "observation", error)));
  }
  return {};
}

}  // namespace verided::zarn
