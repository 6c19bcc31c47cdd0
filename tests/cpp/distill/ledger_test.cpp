// The confirm-ledger: the clearance gate, the Held placement of the confirm action, the
// principal check, the append-only entries and their JSON form.
#include "distill/ledger.hpp"

#include <gtest/gtest.h>

namespace verided::distill {
namespace {

using L = ClassificationLevel;

// The parse result is dereferenced without a check, so the literal has to stay a valid address.
// Each ledger in these tests is built with this one role.
governance::Address role() { return *governance::Address::parse("D1-R1"); }

// The defaults describe a hold that passes the clearance gate: a Public caller, a Public subtree
// and Public sensitivity with no compartments. A test that gives only an id therefore gets past
// clearance, and a refusal test raises just the level it is about.
HoldRequest request(std::string id, L who = L::Public, L subtree = L::Public, Sensitivity s = {L::Public, {}}) {
  HoldRequest r;
  r.ingest_id = std::move(id);
  r.who = who;
  r.subtree_classification = subtree;
  r.sensitivity = std::move(s);
  return r;
}

TEST(ConfirmLedger, ClearanceGate) {
  struct Case {
    L who, subtree;
    Sensitivity sensitivity;
    bool passes;
  };
  // A caller passes at a level equal to the sensitivity (Confidential against Confidential) and
  // fails one step below it (Confidential against Secret). The third row fails on the subtree
  // alone, since a Public caller meets Public content. In the last two rows the compartment
  // "alpha" blocks even a TopSecret caller at Secret, but not at Confidential.
  const std::vector<Case> cases = {
      {L::Confidential, L::Restricted, {L::Confidential, {}}, true},
      {L::Confidential, L::Restricted, {L::Secret, {}}, false},
      {L::Public, L::Confidential, {L::Public, {}}, false},
      {L::TopSecret, L::Public, {L::Secret, {"alpha"}}, false},
      {L::TopSecret, L::Public, {L::Confidential, {"alpha"}}, true},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    auto gate = clearance_gate(cases[i].who, cases[i].subtree, cases[i].sensitivity);
    // The row index is printed on failure because the cases carry no names.
    EXPECT_EQ(gate.has_value(), cases[i].passes) << i;
    // The text is the same whether level, subtree or compartment caused the refusal, so the caller
    // doesn't learn which check failed.
    if (!gate) EXPECT_EQ(gate.error().to_string(), "confirm-ledger refused durable write: clearance not satisfied");
  }
}

TEST(ConfirmLedger, HoldsAsHeldThenConfirmsOnce) {
  ConfirmLedger ledger(role());
  auto verdict = ledger.hold(request("s::ingest::0"));
  ASSERT_TRUE(verdict) << verdict.error().to_string();
  EXPECT_EQ(verdict->zone, governance::GradientZone::Held);
  // A second hold is staged so that the later checks can show that confirming one ingest leaves
  // the ledger with one entry, not two.
  ASSERT_TRUE(ledger.hold(request("s::ingest::1")));
  auto queued = ledger.hold_queue().list(true);
  ASSERT_TRUE(queued);
  ASSERT_EQ(queued->size(), 2u);
  // Action ids start at 1 and follow the order of the holds, which is why the first ingest is
  // fetched below as action 1.
  EXPECT_EQ(queued->at(0).action_id, 1u);
  EXPECT_EQ(queued->at(1).action_id, 2u);
  // A hold only stages the ingest; its ledger entry doesn't exist until someone confirms it.
  EXPECT_FALSE(ledger.entry("s::ingest::0"));

  // The principal is padded on purpose: the entry below stores "alice" without the spaces.
  auto entry = ledger.confirm("s::ingest::0", "  alice  ");
  ASSERT_TRUE(entry) << entry.error().to_string();
  // The whole JSON text is compared, so key order counts too. Levels are written in lower case
  // while the zone is written "Held"; the refusal text for a wrong zone uses 'held' instead.
  EXPECT_EQ(to_json(*entry),
            R"({"ingest_id":"s::ingest::0","confirmed_by":"alice","evaluated":{"who":"public","subtree_classification":"public",)"
            R"("sensitivity":{"level":"public","compartments":[]}},"verdict_zone":"Held","disposition":"confirmed"})");
  // The lookup has two layers, the call's success and the presence of the action, and both are
  // checked before the state is read. Confirming also settles the queued action, so it is no
  // longer pending.
  auto held = ledger.hold_queue().get(1);
  ASSERT_TRUE(held && *held);
  EXPECT_FALSE((*held)->state.is_pending());
  // A second confirm by anyone returns the first entry and appends nothing.
  auto again = ledger.confirm("s::ingest::0", "bob");
  ASSERT_TRUE(again);
  EXPECT_EQ(again->confirmed_by, "alice");
  EXPECT_EQ(ledger.entry_count(), 1u);
  // An id that was never held gets its own error, which quotes the id.
  EXPECT_EQ(ledger.confirm("s::ingest::9", "bob").error().to_string(),
            "confirm-ledger: unknown ingest 's::ingest::9' (never staged)");
}

TEST(ConfirmLedger, RefusesPrincipalsThatNameNobody) {
  ConfirmLedger ledger(role());
  ASSERT_TRUE(ledger.hold(request("i")));
  // One principal is empty and the other has only punctuation; neither holds a letter or digit, so
  // both get the same text.
  for (std::string principal : {"", "---"})
    EXPECT_EQ(ledger.confirm("i", principal).error().to_string(),
              "confirm-ledger refused: the confirming principal must contain at least one letter or digit (an "
              "identifier that is empty, whitespace-only, punctuation-only, or made only of invisible characters "
              "attributes the action to nobody)");
  // This name has plenty of letters, yet the zero-width space inside it is enough for a refusal.
  // Otherwise two names that look alike on screen could stand for different principals.
  auto invisible = ledger.confirm("i", "ali\u200Bce");
  EXPECT_EQ(invisible.error().kind(), DistillError::Kind::ConfirmPrincipalRefused);
  EXPECT_EQ(invisible.error().py_class(), DistillError::PyClass::RuntimeError);
  EXPECT_EQ(ledger.entry_count(), 0u);
}

TEST(ConfirmLedger, RefusedHoldRecordsNothing) {
  ConfirmLedger ledger(role());
  // The caller stays Public while the subtree is Secret, so clearance is the only ground for
  // refusal.
  auto refused = ledger.hold(request("i", L::Public, L::Secret));
  EXPECT_EQ(refused.error().kind(), DistillError::Kind::ConfirmClearanceRefused);
  EXPECT_EQ(refused.error().py_class(), DistillError::PyClass::PermissionError);
  // The refused request reaches neither the queue nor the staged ingests, which is why the confirm
  // that follows reports an unknown ingest.
  EXPECT_TRUE(ledger.hold_queue().list(false)->empty());
  EXPECT_EQ(ledger.confirm("i", "alice").error().kind(), DistillError::Kind::UnknownIngest);
}

// A governance placement other than Held refuses every hold.
class AutoApprovingLedger : public ConfirmLedger {
 public:
  using ConfirmLedger::ConfirmLedger;

 protected:
  // Only the zone is forced here; the role is passed through. Since hold() acts on this verdict,
  // the override reaches the zone check without changing any governance setup.
  governance::GovernanceVerdict evaluate_confirm_action(const std::string& role_text) const override {
    governance::GovernanceVerdict v;
    v.zone = governance::GradientZone::AutoApproved;
    v.role_address = role_text;
    return v;
  }
};

TEST(ConfirmLedger, NonHeldZoneFailsVerification) {
  AutoApprovingLedger ledger(role());
  // The default request passes clearance, so the refusal can only come from the zone.
  auto refused = ledger.hold(request("i"));
  EXPECT_EQ(refused.error().to_string(),
            "governance verification failed (fail-closed): durable ingest write for action 'rag_ingest_confirm' "
            "resolved to zone 'auto_approved', expected 'held' \u2014 the confirm-ledger is the sole no-bypass gate; "
            "refusing fail-closed (register the action on NEVER_DELEGATED_ACTIONS)");
  EXPECT_EQ(refused.error().py_class(), DistillError::PyClass::PermissionError);
}

}  // namespace
}  // namespace verided::distill
