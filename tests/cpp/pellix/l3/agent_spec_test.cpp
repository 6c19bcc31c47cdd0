/*
 * Checks which state changes an agent instance accepts and how states, specs and instances are
 * written to and read from JSON. Output is compared as exact text, so key order and omitted fields
 * matter there, while the reading tests feed reordered, missing, unknown and positional fields.
 * Refusals are checked mostly by their full message. The tests do not depend on each other; they
 * share just the JSON of a default envelope, spliced into larger texts, and a small helper for
 * error messages.
 */
#include "pellix/l3/agent_spec.hpp"

#include <gtest/gtest.h>

namespace verided::pellix::l3 {
namespace {

// Produced by the envelope's own writer, so the expected texts below follow its default form
// instead of spelling it out.
const std::string kEnvelope = dravel::to_json(dravel::ConstraintEnvelope{});

// A successful read gives an empty string, which differs from each expected message, so a text
// that is wrongly accepted fails its case.
std::string read_error(Result<AgentState, ReadError> r) { return r ? "" : r.error().message; }

TEST(AgentState, TransitionsFollowTheLifecycleTable) {
  const AgentState pending{AgentState::Pending{}};
  const AgentState running{AgentState::Running{}};
  const AgentState waiting{AgentState::Waiting{{WaitReason::ChildAgent{}}}};
  const AgentState waiting_human{AgentState::Waiting{{WaitReason::HumanApproval{}}}};
  const AgentState completed{AgentState::Completed{Json(1)}};
  const AgentState failed{AgentState::Failed{"x"}};
  const AgentState terminated{AgentState::Terminated{{TerminationReason::Timeout{}}}};
  // The position in this array is the row and column index of the table below. waiting_human is
  // left out because it has the same label as waiting; it is checked on its own after the loops.
  const AgentState all[] = {pending, running, waiting, completed, failed, terminated};
  // allowed[from][to], in the order above.
  const bool allowed[6][6] = {
      {false, true, false, false, false, true}, {false, false, true, true, true, true},
      {false, true, false, false, false, true}, {false, false, false, false, false, false},
      {false, false, false, false, false, false}, {false, false, false, false, false, false},
  };
  // Row 0 reads: Pending may go to Running (column 1) or Terminated (column 5). Waiting has the
  // same two exits, and the last three rows are all false, so a finished state has no way out. The
  // diagonal is false too: no state may change to itself.
  for (int from = 0; from < 6; ++from) {
    for (int to = 0; to < 6; ++to) {
      auto r = all[from].can_transition_to(all[to]);
      EXPECT_EQ(r.has_value(), allowed[from][to]) << all[from].label() << " -> " << all[to].label();
      if (!r) {
        EXPECT_EQ(r.error().message(), "invalid state transition from " + std::string(all[from].label()) + " to " +
                                           std::string(all[to].label()));
      }
    }
  }
  // A different reason does not make it a new state: going from Waiting to Waiting is refused, and
  // the instance has to pass through Running first.
  EXPECT_FALSE(waiting.can_transition_to(waiting_human).has_value());
  EXPECT_EQ(terminated.can_transition_to(running).error().message(),
            "invalid state transition from Terminated to Running");
}

TEST(AgentInstance, CreationAndTransitions) {
  AgentInstance a = AgentInstance::create("card");
  AgentInstance b = AgentInstance::create("card");
  EXPECT_NE(a.instance_id, b.instance_id);
  EXPECT_EQ(a.instance_id.version(), 4);
  EXPECT_EQ(a.spec_id, "");
  EXPECT_EQ(a.state.label(), "Pending");
  EXPECT_FALSE(a.parent_instance_id || a.envelope || a.effective_max_depth);
  EXPECT_EQ(a.active_envelope, dravel::ConstraintEnvelope{});

  // Pending cannot jump to Completed. The refusal must leave the state as it was, which the label
  // check below confirms before the legal path through Running is taken.
  auto refused = a.transition_to(AgentState{AgentState::Completed{Json(nullptr)}});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "invalid state transition from Pending to Completed");
  EXPECT_EQ(a.state.label(), "Pending");
  ASSERT_TRUE(a.transition_to(AgentState{AgentState::Running{}}));
  ASSERT_TRUE(a.transition_to(AgentState{AgentState::Completed{Json("done")}}));
  EXPECT_TRUE(a.is_terminal());
  EXPECT_EQ(a.state, (AgentState{AgentState::Completed{Json("done")}}));

  dravel::ConstraintEnvelope env;
  env.operational.blocked_actions = {"deploy"};
  // from_spec makes the given envelope the active one, whereas create starts with a default
  // envelope and an empty spec_id.
  AgentInstance c = AgentInstance::from_spec("spec-1", "card", env);
  EXPECT_EQ(c.spec_id, "spec-1");
  EXPECT_EQ(c.active_envelope, env);
}

TEST(AgentState, JsonFormsRoundTrip) {
  const auto id = *core::Uuid::parse("67e55044-10b1-426f-9247-bb680e5fe0c8");
  // A state without data is a bare string, and one with data is an object with its name as the
  // single key. Reasons nested inside follow the same rule, so Timeout is a string while
  // EnvelopeViolation is an object.
  const std::pair<AgentState, std::string_view> cases[] = {
      {{AgentState::Pending{}}, R"("Pending")"},
      {{AgentState::Failed{"x"}}, R"({"Failed":{"error":"x"}})"},
      {{AgentState::Waiting{{WaitReason::ChildAgent{}}}}, R"({"Waiting":{"reason":"ChildAgent"}})"},
      {{AgentState::Waiting{{WaitReason::DelegationResponse{id}}}},
       R"({"Waiting":{"reason":{"DelegationResponse":{"message_id":"67e55044-10b1-426f-9247-bb680e5fe0c8"}}}})"},
      {{AgentState::Terminated{{TerminationReason::EnvelopeViolation{"financial", "x"}}}},
       R"({"Terminated":{"reason":{"EnvelopeViolation":{"dimension":"financial","detail":"x"}}}})"},
      {{AgentState::Terminated{{TerminationReason::Timeout{}}}}, R"({"Terminated":{"reason":"Timeout"}})"},
      {{AgentState::Terminated{{TerminationReason::ExplicitTermination{id}}}},
       R"({"Terminated":{"reason":{"ExplicitTermination":{"by":"67e55044-10b1-426f-9247-bb680e5fe0c8"}}}})"},
  };
  for (const auto& [state, text] : cases) {
    EXPECT_EQ(state.serialize(), text);
    auto back = AgentState::deserialize(text);
    ASSERT_TRUE(back) << back.error().to_string();
    EXPECT_EQ(*back, state);
  }
  // Keys inside a free-form result come out sorted: b before a on input becomes a before b on
  // output.
  auto sorted = AgentState::deserialize(R"({"Completed":{"result":{"b":1,"a":2}}})");
  ASSERT_TRUE(sorted);
  EXPECT_EQ(sorted->serialize(), R"({"Completed":{"result":{"a":2,"b":1}}})");
  // The reader takes more forms than the writer produces: a state without data may be an object
  // with null, and a state with data may list its fields in an array. Writing the latter back
  // gives the usual object form.
  EXPECT_EQ(AgentState::deserialize(R"({"Pending":null})")->label(), "Pending");
  EXPECT_EQ(AgentState::deserialize(R"({"Waiting":["HumanApproval"]})")->serialize(),
            R"({"Waiting":{"reason":"HumanApproval"}})");
}

TEST(AgentState, ReaderRefusals) {
  // Names are case-sensitive. An empty object and an empty array are refused differently, because
  // the first lacks a named field and the second has the wrong length.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {R"("Waiting")", "invalid type: unit variant, expected struct variant"},
      {R"("pending")",
       "unknown variant `pending`, expected one of `Pending`, `Running`, `Waiting`, `Completed`, `Failed`, "
       "`Terminated`"},
      {R"({"Pending":{}})", "invalid type: map, expected unit"},
      {R"({"Waiting":{}})", "missing field `reason`"},
      {R"({"Waiting":[]})", "invalid length 0, expected struct variant AgentState::Waiting with 1 element"},
      {R"({"Terminated":{"reason":{"EnvelopeViolation":["d"]}}})",
       "invalid length 1, expected struct variant TerminationReason::EnvelopeViolation with 2 elements"},
      {R"({"Waiting":{"reason":{"Soon":null}}})",
       "unknown variant `Soon`, expected one of `ChildAgent`, `HumanApproval`, `ExternalResource`, "
       "`DelegationResponse`, `HumanApprovalHold`, `ResourceAvailability`"},
      {R"({"Failed":{"error":"a","error":"b"}})", "duplicate field `error`"},
  };
  for (const auto& [text, message] : cases) EXPECT_EQ(read_error(AgentState::deserialize(text)), message) << text;
  // Here only the presence of a position is checked, not the wording of the error for the
  // malformed id.
  auto by = AgentState::deserialize(R"({"Terminated":{"reason":{"ExplicitTermination":{"by":"nope"}}}})");
  ASSERT_FALSE(by);
  EXPECT_TRUE(by.error().has_position());
  // Anything after the first complete value is refused, even if it is valid JSON by itself.
  EXPECT_FALSE(AgentState::deserialize(R"("Pending" "x")"));
}

TEST(AgentSpec, JsonFormAndDefaults) {
  AgentSpec spec;
  spec.spec_id = "s";
  spec.name = "n";
  spec.description = "d";
  spec.capabilities = {"search"};
  // Optional fields still at their defaults, such as max_depth and metadata, are left out when
  // writing, but an empty tool_ids list is written.
  const std::string minimal = R"({"spec_id":"s","name":"n","description":"d","capabilities":["search"],)"
                              R"("tool_ids":[],"envelope":)" + kEnvelope + "}";
  EXPECT_EQ(spec.serialize(), minimal);
  EXPECT_EQ(*AgentSpec::deserialize(minimal), spec);

  spec.max_lifetime = Duration::from_secs(90);
  spec.max_depth = 3;
  spec.required_context_keys = {"a"};
  spec.metadata["model"] = Json("gpt");
  const std::string full = spec.serialize();
  EXPECT_NE(full.find(R"("max_lifetime":90.0,"max_depth":3,"required_context_keys":["a"],)"
                      R"("metadata":{"model":"gpt"}})"),
            std::string::npos)
      << full;
  EXPECT_EQ(*AgentSpec::deserialize(full), spec);

  // Cuts off the closing brace of the minimal text, appends the extra field and closes the object
  // again.
  auto with = [&](std::string_view extra) { return minimal.substr(0, minimal.size() - 1) + "," + std::string(extra) + "}"; };
  // The fraction becomes nanoseconds: 1.5 is 1 second and 500,000,000 nanoseconds.
  EXPECT_EQ(AgentSpec::deserialize(with(R"("max_lifetime":1.5)"))->max_lifetime, (Duration{1, 500'000'000}));
  // Null counts as absent for max_depth, while the same null for metadata is refused further down.
  EXPECT_FALSE(AgentSpec::deserialize(with(R"("max_depth":null)"))->max_depth);
  EXPECT_TRUE(AgentSpec::deserialize(with(R"("unknown":[1,2])")));
  // 18446744073709551616 is 2 to the power of 64, one more than an unsigned 64-bit integer can
  // hold. The message shows it rounded because it is printed as a floating-point number. The
  // five-element array ends just before the envelope.
  const std::pair<std::string, std::string_view> refusals[] = {
      {with(R"("max_lifetime":-1)"),
       "duration seconds must be finite, non-negative and representable as a Duration (got -1)"},
      {with(R"("max_lifetime":18446744073709551616)"),
       "duration seconds must be finite, non-negative and representable as a Duration (got 18446744073709552000)"},
      {with(R"("metadata":null)"), "invalid type: null, expected a map"},
      {R"({"spec_id":"s","name":"n","capabilities":[],"tool_ids":[],"envelope":)" + kEnvelope + "}",
       "missing field `description`"},
      {R"(["s","n","d",[],[]])", "invalid length 5, expected struct AgentSpec with 12 elements"},
  };
  for (const auto& [text, message] : refusals) {
    auto r = AgentSpec::deserialize(text);
    ASSERT_FALSE(r) << text;
    EXPECT_EQ(r.error().message, message) << text;
  }
  // Six elements, up to and including the envelope, are enough; the remaining fields take their
  // defaults.
  auto array = AgentSpec::deserialize(R"(["s","n","d",["search"],[],)" + kEnvelope + "]");
  ASSERT_TRUE(array) << array.error().to_string();
  EXPECT_EQ(array->capabilities, spec.capabilities);
  // Less than a nanosecond is cut to zero, yet the field is present with a zero duration and not
  // absent.
  EXPECT_EQ(AgentSpec::deserialize(with(R"("max_lifetime":1e-12)"))->max_lifetime, (Duration{0, 0}));
}

TEST(AgentInstance, JsonFormAndDefaults) {
  // The keys are out of order, the id is in upper case and the time has an offset. Writing it back
  // gives the fixed order, a lower-case id and UTC, so 12:00 at +02:00 becomes 10:00Z.
  const std::string text =
      R"({"created_at":"2025-03-01T12:00:00+02:00","state":"Running","agent_card_name":"c",)"
      R"("instance_id":"67E55044-10B1-426F-9247-BB680E5FE0C8"})";
  auto inst = AgentInstance::deserialize(text);
  ASSERT_TRUE(inst) << inst.error().to_string();
  EXPECT_EQ(inst->spec_id, "");
  EXPECT_EQ(inst->active_envelope, dravel::ConstraintEnvelope{});
  // An unset parent and envelope are written as null, but an unset effective_max_depth does not
  // appear at all.
  EXPECT_EQ(inst->serialize(),
            R"({"instance_id":"67e55044-10b1-426f-9247-bb680e5fe0c8","agent_card_name":"c","spec_id":"",)"
            R"("state":"Running","parent_instance_id":null,"envelope":null,"active_envelope":)" +
                kEnvelope + R"(,"created_at":"2025-03-01T10:00:00Z"})");

  // Sets the optional fields that the text above left empty, so that the round trip covers them as
  // well.
  AgentInstance made = AgentInstance::create("card");
  made.set_parent(core::Uuid::new_v4());
  made.effective_max_depth = 2;
  made.envelope = "carried";
  auto back = AgentInstance::deserialize(made.serialize());
  ASSERT_TRUE(back) << back.error().to_string();
  EXPECT_EQ(*back, made);

  // The seven elements stop at the active envelope, so the array has no created_at and is refused.
  auto short_array = AgentInstance::deserialize(
      R"(["67e55044-10b1-426f-9247-bb680e5fe0c8","c","","Pending",null,null,)" + kEnvelope + "]");
  ASSERT_FALSE(short_array);
  EXPECT_EQ(short_array.error().message, "invalid length 7, expected struct AgentInstance with 9 elements");
  // The text is 19 characters long, so the error points at the closing brace, where it is certain
  // that the field is missing.
  EXPECT_EQ(AgentInstance::deserialize(R"({"state":"Pending"})").error().to_string(),
            "missing field `instance_id` at line 1 column 19");
}

}  // namespace
}  // namespace verided::pellix::l3
