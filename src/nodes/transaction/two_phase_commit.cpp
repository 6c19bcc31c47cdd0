// TwoPhaseCommitCoordinatorNode: the books of two-phase commits over named participants.
// `prepare` opens a transaction, each participant votes yes or no, and `decide` commits
// when every participant voted yes and aborts otherwise, marking those that never voted as
// timed out. No participant is contacted. Every operation is one step under its shard's
// lock, so the transient committing and aborting are never seen.
#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/result_try.hpp"
#include "core/sharded_map.hpp"
#include "nodes/builtin_node.hpp"
#include "nodes/node_config.hpp"
#include "nodes/node_util.hpp"
#include "nodes/transaction/internal/txn_common.hpp"
#include "nodes/transaction/status_texts.hpp"
#include "nodes/transaction/transaction_nodes.hpp"

namespace verided::nodes::transaction {

namespace two_phase {

using core::Value;
using core::ValueMap;
using core::json::Json;
using workflow::NodeError;
using workflow::NodeResult;
using workflow::ParamType;
using K = ParamType::Kind;
using Status = TwoPhaseCommitStatus;

constexpr std::string_view kType = "TwoPhaseCommitCoordinatorNode";
constexpr std::int64_t kDefaultTimeoutSeconds = 30;

// The order matters: `vote` casts the position of the given word in the declared list ("yes",
// "no") straight to this enum, so Yes must stay 0 and No 1. Timeout has no word, so no caller can
// cast it; it is written only by `decide_record`.
enum class Vote { Yes, No, Timeout };

std::string_view vote_text(Vote vote) {
  switch (vote) {
    case Vote::Yes:
      return "yes";
    case Vote::No:
      return "no";
    case Vote::Timeout:
      break;
  }
  return "timeout";
}

// The record of one transaction. Its status runs from Preparing to Prepared once the last vote is
// in, and from either of these to Committed or Aborted, after which nothing here changes it again.
struct TwoPhaseTransaction {
  std::string transaction_id;
  // Empty until `decide_record` sets it to "commit" or "abort" together with the final status;
  // until then the output shows null.
  std::optional<std::string> commit_outcome;
  // Participant ids in byte order, each at most once, with the vote when cast.
  std::vector<std::pair<std::string, std::optional<Vote>>> votes;
  // The second at which voting closes: a participant that has not voted by then counts as
  // timed out and the transaction aborts.
  std::int64_t votes_close_at = 0;
  Status status = Status::Preparing;

  // Returns null for an unknown participant, and a pointer to an empty optional for one that is
  // registered but has not voted. The binary search relies on the byte order of `votes`, and the
  // pointer is good only until the next insertion into that vector.
  std::optional<Vote>* vote_of(const std::string& participant) {
    auto it = std::ranges::lower_bound(votes, participant, {}, &std::pair<std::string, std::optional<Vote>>::first);
    return it != votes.end() && it->first == participant ? &it->second : nullptr;
  }
  // Adds a participant without a vote; a known one is left as it is.
  void add_participant(const std::string& participant) {
    // The search yields the place that keeps the order: with "a" and "c" present, "b" lands on "c"
    // and is inserted before it. Appending instead would break the lookups in `vote_of`.
    auto it = std::ranges::lower_bound(votes, participant, {}, &std::pair<std::string, std::optional<Vote>>::first);
    if (it == votes.end() || it->first != participant) votes.insert(it, {participant, std::nullopt});
  }
};

core::ShardedMap<TwoPhaseTransaction>& two_phase_registry() {
  static core::ShardedMap<TwoPhaseTransaction> registry;
  return registry;
}

// In the order of the operation words declared below, since `run` casts the word's position to
// this enum. A new operation has to be added at the same place in both.
enum class Operation { Prepare, Vote, Decide, RegisterParticipant, GetStatus };

// The prepare timeout is read by the family's lifetime reader.
const workflow::NodeSettings& two_phase_settings() {
  using settings::SettingKind;
  // Only the operation is declared required. What else is needed depends on the operation, so
  // `prepare`, `vote`, `register_participant` and `run` each check for their own inputs.
  static const workflow::NodeSettings declared{{
      {.key = "operation",
       .kind = SettingKind::Word,
       .description = "Operation: prepare, vote, decide, register_participant, get_status",
       .required = true,
       .words = {"prepare", "vote", "decide", "register_participant", "get_status"}},
      {.key = "transaction_id",
       .kind = SettingKind::Text,
       .description = "Transaction ID (auto-generated on prepare)"},
      {.key = "participant_id", .kind = SettingKind::Text, .description = "Participant identifier"},
      {.key = "vote", .kind = SettingKind::Word, .description = "Vote: yes or no", .words = {"yes", "no"}},
      {.key = "participants",
       .kind = SettingKind::Array,
       .description = "List of participant configurations",
       .element = SettingKind::Object},
      {.key = "timeout_seconds", .read = settings::SettingRead::Both, .description = "Prepare timeout (default 30)"},
  }};
  return declared;
}

std::vector<workflow::ParamDef> outputs(builtin::Describe d) {
  return builtin::make_params({{"transaction_id", K::String, false, std::nullopt, "Transaction identifier"},
                               {"status", K::String, false, std::nullopt, "Current 2PC status"},
                               {"votes", K::Object, false, std::nullopt, "Map of participant_id -> vote"},
                               {"commit_outcome", K::String, false, std::nullopt, "Final decision: commit or abort"}},
                              d);
}

// A participant without a vote appears with a null value, so a caller can tell "not voted yet"
// from "timeout", which shows up only after an abort.
ValueMap record_output(const TwoPhaseTransaction& record) {
  ValueMap votes;
  for (const auto& [participant, vote] : record.votes)
    votes.insert(core::SharedText(participant), vote ? Value(vote_text(*vote)) : Value());
  return ValueMap{{"transaction_id", Value(record.transaction_id)},
                  {"status", Value(two_phase_commit_status_text(record.status))},
                  {"votes", std::move(votes)},
                  {"commit_outcome", record.commit_outcome ? Value(*record.commit_outcome) : Value()}};
}

NodeError not_found(const std::string& id) {
  return NodeError::execution_failed("2PC transaction '" + id + "' not found");
}

std::string status_is(Status status) {
  return "status is '" + std::string(two_phase_commit_status_text(status)) + "'";
}

// Takes just the "id" of each element and ignores its other members. Repeated ids pass through
// here and collapse later in `add_participant`. The index in an error counts from zero: a second
// element without an id is named participants[1].id.
Result<std::vector<std::string>, NodeError> read_participants(const ValueMap& inputs) {
  const core::Array* given = node_config::find_array(inputs, "participants");
  if (given == nullptr) return std::unexpected(NodeError::missing_input("participants"));
  // An empty list must be refused: "every vote is yes" holds trivially for no votes, so `decide`
  // would commit a transaction that nobody took part in.
  if (given->empty())
    return std::unexpected(
        NodeError::invalid_input("participants", "non-empty array of participant configurations", "empty array"));
  const std::vector<Json> elements = node_util::values_to_json(*given);
  std::vector<std::string> ids;
  ids.reserve(elements.size());
  for (std::size_t i = 0; i < elements.size(); ++i) {
    const Json* id = elements[i].find("id");
    if (id == nullptr || !id->is_string())
      return std::unexpected(
          NodeError::invalid_input("participants[" + std::to_string(i) + "].id", "string", "missing or non-string"));
    ids.push_back(id->as_string());
  }
  return ids;
}

// The id is always generated; a transaction_id among the inputs is not read. Both inputs are
// checked before the record is built, so a refused prepare leaves nothing in the registry.
NodeResult prepare(const ValueMap& inputs, std::int64_t default_timeout) {
  VERIDED_TRY(participants, read_participants(inputs));
  VERIDED_TRY(lifetime, detail::lifetime_seconds(inputs, default_timeout));
  TwoPhaseTransaction record;
  record.transaction_id = detail::new_id();
  record.votes_close_at = detail::deadline_after(
      detail::now_seconds(), *lifetime);
  for (const std::string& id : *participants) record.add_participant(id);
  // Copied out because the record is moved into the registry on the next line, while the id is
  // still needed as the key and for the lookup after it.
  const std::string id = record.transaction_id;
  two_phase_registry().insert(id, std::move(record));
  auto stored = two_phase_registry().get(id);
  if (!stored) return std::unexpected(NodeError::execution_failed("internal error: registry entry missing after insert"));
  return record_output(*stored);
}

// Declared ahead of its definition because closing an overdue vote, just below, goes through the
// same decision as an explicit `decide`.
void decide_record(TwoPhaseTransaction& record);

// A transaction still collecting votes when voting has closed is decided then: it aborts,
// its missing votes recorded as timed out. Every operation on a record looks first.
void close_voting_if_due(TwoPhaseTransaction& record) {
  // Only Preparing can run out of time. In that state at least one vote is missing, so the
  // decision is always an abort: with "a" on yes and "b" silent, the record ends aborted with "b"
  // on timeout. A Prepared transaction has all its votes and can still be decided after the
  // deadline.
  if (record.status == Status::Preparing && detail::past_deadline(detail::now_seconds(), record.votes_close_at))
    decide_record(record);
}

// Runs `change` on the transaction under its shard's write lock; the output is built there.
template <class Change>
NodeResult change_record(const std::string& id, Change change) {
  return two_phase_registry().update(id, [&](TwoPhaseTransaction* record) -> NodeResult {
    if (record == nullptr) return std::unexpected(not_found(id));
    // Must run before the change, so that a vote or registration arriving after the deadline finds
    // the transaction aborted and is refused rather than counted.
    close_voting_if_due(*record);
    if (auto refused = change(*record); !refused) return std::unexpected(std::move(refused.error()));
    return record_output(*record);
  });
}

NodeResult vote(const std::string& id, const settings::Values& now) {
  VERIDED_TRY(participant, detail::required_text(now, "participant_id"));
  // In the order of the declared vote words.
  VERIDED_TRY(given, detail::needed_word(now, "vote"));
  return change_record(id, [&](TwoPhaseTransaction& record) -> Result<void, NodeError> {
    // Refuses votes once the transaction is Prepared as well as once it is decided. While it is
    // still Preparing, a participant may vote again, and the later vote replaces the earlier one.
    if (record.status != Status::Preparing)
      return std::unexpected(NodeError::execution_failed("cannot vote on 2PC '" + id + "': " + status_is(record.status)));
    std::optional<Vote>* slot = record.vote_of(*participant);
    if (slot == nullptr)
      return std::unexpected(
          NodeError::execution_failed("participant '" + *participant + "' not registered for 2PC '" + id + "'"));
    *slot = static_cast<Vote>(*given);
    const bool all_voted = std::ranges::all_of(record.votes, [](const auto& v) { return v.second.has_value(); });
    // Prepared means that every vote is in, not that every vote is yes. With "a" and "b"
    // registered, a no from "a" leaves the status at Preparing, and the vote of "b" makes it
    // Prepared; the abort comes only with `decide`.
    if (all_voted) record.status = Status::Prepared;
    return {};
  });
}

// Reached from an explicit `decide` and from a vote that ran out of time. Since a decided record
// is left untouched, repeating `decide` succeeds and reports the same outcome.
void decide_record(TwoPhaseTransaction& record) {
  if (record.status != Status::Preparing && record.status != Status::Prepared) return;  // decided before
  // An empty optional is unequal to Yes, so a missing vote blocks the commit just as a no does.
  // Deciding early, with one yes and one vote outstanding, therefore aborts.
  const bool all_yes = std::ranges::all_of(record.votes, [](const auto& v) { return v.second == Vote::Yes; });
  if (all_yes) {
    record.status = Status::Committing;
    record.commit_outcome = "commit";
    record.status = Status::Committed;
    return;
  }
  record.status = Status::Aborting;
  record.commit_outcome = "abort";
  // A participant that has not voted by the decision counts against commit.
  for (auto& v : record.votes)
    if (!v.second) v.second = Vote::Timeout;
  record.status = Status::Aborted;
}

NodeResult register_participant(const std::string& id, const settings::Values& now) {
  VERIDED_TRY(participant, detail::required_text(now, "participant_id"));
  return change_record(id, [&](TwoPhaseTransaction& record) -> Result<void, NodeError> {
    // Nobody may join after Preparing: a newcomer without a vote would contradict Prepared, which
    // stands for a complete set of votes. Joining does not move the deadline either.
    if (record.status != Status::Preparing)
      return std::unexpected(NodeError::execution_failed("cannot register participant for 2PC '" + id + "': " +
                                                         status_is(record.status)));
    // Registering a known participant succeeds and keeps the vote it has already cast.
    record.add_participant(*participant);
    return {};
  });
}

NodeResult get_status(const std::string& id) {
  // The empty change is deliberate: going through `change_record` closes an overdue vote first, so
  // a status query may itself abort the transaction and then reports it as aborted.
  return change_record(id, [](TwoPhaseTransaction&) -> Result<void, NodeError> { return {}; });
}

NodeResult run(const settings::Values& now, const ValueMap& inputs, std::int64_t default_timeout) {
  const auto operation = static_cast<Operation>(now.word("operation"));
  // Handled before the id is required, because it is the one operation that works without an
  // existing transaction.
  if (operation == Operation::Prepare) return prepare(inputs, default_timeout);
  VERIDED_TRY(id, detail::required_text(now, "transaction_id"));
  switch (operation) {
    case Operation::Vote: return vote(*id, now);
    case Operation::RegisterParticipant: return register_participant(*id, now);
    case Operation::Decide:
      return change_record(*id, [](TwoPhaseTransaction& record) -> Result<void, NodeError> {
        decide_record(record);
        return {};
      });
    // Prepare has returned above and is listed only to complete the switch; GetStatus leaves the
    // switch for the call below it.
    case Operation::Prepare:
    case Operation::GetStatus: break;
  }
  return get_status(*id);
}

}  // namespace two_phase

std::unique_ptr<workflow::NodeFactory> two_phase_commit_factory() {
  return detail::timed_node_factory(
      {two_phase::kType, &two_phase::two_phase_settings, two_phase::outputs, two_phase::run,
       two_phase::kDefaultTimeoutSeconds});
}

}  // namespace verided::nodes::transaction
