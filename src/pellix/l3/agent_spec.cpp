#include "pellix/l3/agent_spec.hpp"

#include <chrono>

#include <fmt/format.h>

#include "core/json/writer.hpp"
#include "pellix/l3/internal/json_out.hpp"

namespace verided::pellix::l3 {

using detail::key;

using detail::to_text;

template <class T>
static Result<T, ReadError> read_text(std::string_view text) {
  return core::json::read<T>(text);
}

void write_json(std::string& out, const WaitReason& v) {
  std::visit(
      [&]<class Alt>(const Alt& alt) {
        if constexpr (std::is_same_v<Alt, WaitReason::DelegationResponse>) {
          detail::open_variant(out, Alt::kVariant);
          out += '{';
          key(out, "message_id");
          detail::write_uuid(out, alt.message_id);
          out += "}}";
        } else if constexpr (std::is_same_v<Alt, WaitReason::HumanApprovalHold>) {
          detail::open_variant(out, Alt::kVariant);
          out += '{';
          key(out, "hold_id");
          detail::write_uuid(out, alt.hold_id);
          out += "}}";
        } else {
          core::json::write_string(out, Alt::kVariant);
        }
      },
      v.value);
}

void write_json(std::string& out, const TerminationReason& v) {
  std::visit(
      [&]<class Alt>(const Alt& alt) {
        if constexpr (std::is_same_v<Alt, TerminationReason::EnvelopeViolation>) {
          detail::open_variant(out, Alt::kVariant);
          out += '{';
          key(out, "dimension");
          core::json::write_string(out, alt.dimension);
          key(out, "detail");
          core::json::write_string(out, alt.detail);
          out += "}}";
        } else if constexpr (std::is_same_v<Alt, TerminationReason::BudgetExhausted>) {
          detail::open_variant(out, Alt::kVariant);
          out += '{';
          key(out, "dimension");
          core::json::write_string(out, alt.dimension);
          out += "}}";
        } else if constexpr (std::is_same_v<Alt, TerminationReason::ExplicitTermination>) {
          detail::open_variant(out, Alt::kVariant);
          out += '{';
          key(out, "by");
          detail::write_uuid(out, alt.by);
          out += "}}";
        } else {
          core::json::write_string(out, Alt::kVariant);
        }
      },
      v.value);
}

void write_json(std::string& out, const AgentState& v) {
  std::visit(
      [&]<class Alt>(const Alt& alt) {
        if constexpr (std::is_same_v<Alt, AgentState::Waiting>) {
          detail::open_variant(out, Alt::kVariant);
          out += '{';
          key(out, "reason");
          write_json(out, alt.reason);
          out += "}}";
        } else if constexpr (std::is_same_v<Alt, AgentState::Completed>) {
          detail::open_variant(out, Alt::kVariant);
          out += '{';
          key(out, "result");
          core::json::write(out, alt.result);
          out += "}}";
        } else if constexpr (std::is_same_v<Alt, AgentState::Failed>) {
          detail::open_variant(out, Alt::kVariant);
          out += '{';
          key(out, "error");
          core::json::write_string(out, alt.error);
          out += "}}";
        } else if constexpr (std::is_same_v<Alt, AgentState::Terminated>) {
          detail::open_variant(out, Alt::kVariant);
          out += '{';
          key(out, "reason");
          write_json(out, alt.reason);
          out += "}}";
        } else {
          core::json::write_string(out, Alt::kVariant);
        }
      },
      v.value);
}

void write_json(std::string& out, const AgentSpec& v) {
  out += '{';
  key(out, "spec_id");
  core::json::write_string(out, v.spec_id);
  key(out, "name");
  core::json::write_string(out, v.name);
  key(out, "description");
  core::json::write_string(out, v.description);
  key(out, "capabilities");
  detail::write_strings(out, v.capabilities);
  key(out, "tool_ids");
  detail::write_strings(out, v.tool_ids);
  key(out, "envelope");
  dravel::write_json(out, v.envelope);
  if (v.max_lifetime) {
    key(out, "max_lifetime");
    detail::write_number(out, v.max_lifetime->as_secs_f64());
  }
  if (v.max_children) {
    key(out, "max_children");
    core::json::write_unsigned(out, *v.max_children);
  }
  if (v.max_depth) {
    key(out, "max_depth");
    core::json::write_unsigned(out, *v.max_depth);
  }
  if (!v.required_context_keys.empty()) {
    key(out, "required_context_keys");
    detail::write_strings(out, v.required_context_keys);
  }
  if (!v.produced_context_keys.empty()) {
    key(out, "produced_context_keys");
    detail::write_strings(out, v.produced_context_keys);
  }
  if (!v.metadata.empty()) {
    key(out, "metadata");
    out += '{';
    for (const auto& [name, value] : v.metadata) {
      key(out, name);
      core::json::write(out, value);
    }
    out += '}';
  }
  out += '}';
}

void write_json(std::string& out, const AgentInstance& v) {
  out += '{';
  key(out, "instance_id");
  detail::write_uuid(out, v.instance_id);
  key(out, "agent_card_name");
  core::json::write_string(out, v.agent_card_name);
  key(out, "spec_id");
  core::json::write_string(out, v.spec_id);
  key(out, "state");
  write_json(out, v.state);
  key(out, "parent_instance_id");
  if (v.parent_instance_id) {
    detail::write_uuid(out, *v.parent_instance_id);
  } else {
    out += "null";
  }
  key(out, "envelope");
  if (v.envelope) {
    core::json::write_string(out, *v.envelope);
  } else {
    out += "null";
  }
  key(out, "active_envelope");
  dravel::write_json(out, v.active_envelope);
  if (v.effective_max_depth) {
    key(out, "effective_max_depth");
    core::json::write_unsigned(out, *v.effective_max_depth);
  }
  key(out, "created_at");
  detail::write_time(out, v.created_at);
  out += '}';
}

std::string WaitReason::serialize() const { return to_text(*this); }
Result<WaitReason, ReadError> WaitReason::deserialize(std::string_view text) { return read_text<WaitReason>(text); }
std::string TerminationReason::serialize() const { return to_text(*this); }
Result<TerminationReason, ReadError> TerminationReason::deserialize(std::string_view text) {
  return read_text<TerminationReason>(text);
}
std::string AgentState::serialize() const { return to_text(*this); }
Result<AgentState, ReadError> AgentState::deserialize(std::string_view text) { return read_text<AgentState>(text); }
std::string AgentSpec::serialize() const { return to_text(*this); }
Result<AgentSpec, ReadError> AgentSpec::deserialize(std::string_view text) { return read_text<AgentSpec>(text); }
std::string AgentInstance::serialize() const { return to_text(*this); }
Result<AgentInstance, ReadError> AgentInstance::deserialize(std::string_view text) {
  return read_text<AgentInstance>(text);
}

std::string AgentStateTransitionError::message() const {
  return fmt::format("invalid state transition from {} to {}", from, to);
}

std::string_view AgentState::label() const {
  return std::visit([]<class Alt>(const Alt&) { return Alt::kVariant; }, value);
}

bool AgentState::is_terminal() const {
  return std::holds_alternative<Completed>(value) || std::holds_alternative<Failed>(value) ||
         std::holds_alternative<Terminated>(value);
}

Result<void, AgentStateTransitionError> AgentState::can_transition_to(const AgentState& target) const {
  const std::size_t to = target.value.index();
  bool allowed = false;
  auto is = [&](auto alt) { return to == Variant(alt).index(); };
  if (std::holds_alternative<Pending>(value)) {
    allowed = is(Running{}) || is(Terminated{});
  } else if (std::holds_alternative<Running>(value)) {
    allowed = is(Waiting{}) || is(Completed{}) || is(Failed{}) || is(Terminated{});
  } else if (std::holds_alternative<Waiting>(value)) {
    allowed = is(Running{}) || is(Terminated{});
  }
  if (allowed) return {};
  return unexpected(AgentStateTransitionError{std::string(label()), std::string(target.label())});
}

AgentInstance AgentInstance::create(std::string agent_card_name) {
  return from_spec(std::string(), std::move(agent_card_name), dravel::ConstraintEnvelope{});
}

AgentInstance AgentInstance::from_spec(std::string spec_id, std::string agent_card_name,
                                       dravel::ConstraintEnvelope envelope) {
  AgentInstance instance;
  instance.instance_id = core::Uuid::new_v4();
  instance.agent_card_name = std::move(agent_card_name);
  instance.spec_id = std::move(spec_id);
  instance.active_envelope = std::move(envelope);
  instance.created_at = detail::now_utc();
  return instance;
}

Result<void, AgentStateTransitionError> AgentInstance::transition_to(AgentState new_state) {
  auto checked = state.can_transition_to(new_state);
  if (!checked) return checked;
  state = std::move(new_state);
  return {};
}

}  // namespace verided::pellix::l3
