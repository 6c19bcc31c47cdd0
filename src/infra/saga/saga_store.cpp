#include "infra/saga/saga_store.hpp"

#include <array>

#include <algorithm>

#include <fmt/format.h>

#include "infra/stores/store_scans.hpp"
#include "core/time.hpp"
#include "core/json/record.hpp"
#include "core/json/writer.hpp"

namespace verided::infra {

}  // namespace verided::infra

namespace verided::core::json {

template <>
struct RecordTraits<infra::SagaStepState> {
  static constexpr auto spec() {
    return record<infra::SagaStepState>("SagaStepState", required("step_name", &infra::SagaStepState::step_name),
                                 optional("compensation_action", &infra::SagaStepState::compensation_action),
                                 required("status", &infra::SagaStepState::status));
  }
};

// "Pending", "Completed", "Compensated", or {"Failed": "error text"}; the unit variants
// are also taken in the form {"Pending": null}, as read_saga_step_status does.
template <>
struct FieldReader<infra::SagaStepStatus> {
  static constexpr std::array<std::string_view, 4> kVariants = {"Pending", "Completed", "Failed", "Compensated"};

  static std::optional<infra::SagaStepStatus::Kind> kind_of(std::string_view name) {
    if (name == "Pending") return infra::SagaStepStatus::Kind::Pending;
    if (name == "Completed") return infra::SagaStepStatus::Kind::Completed;
    if (name == "Failed") return infra::SagaStepStatus::Kind::Failed;
    if (name == "Compensated") return infra::SagaStepStatus::Kind::Compensated;
    return std::nullopt;
  }

  static bool read(Reader& r, infra::SagaStepStatus& out) {
    const int c = r.peek();
    if (c < 0) return r.fail_peek(msg::kEofValue);
    if (c == '"') {
      std::string_view name;
      if (!detail::read_text(r, name)) return false;
      auto kind = kind_of(name);
      if (!kind) return r.fail_here(detail::unknown_variant(name, kVariants));
      if (*kind == infra::SagaStepStatus::Kind::Failed) {
        return r.fail_here("invalid type: unit variant, expected newtype variant");
      }
      out = infra::SagaStepStatus{*kind, {}};
      return true;
    }
    if (c != '{') return r.invalid_type("enum SagaStepStatus");
    if (!r.enter_nested()) return false;
    r.bump();
    bool first = true;
    bool more = false;
    std::string_view key_view;
    if (!r.map_next_key(first, more, key_view)) return false;
    if (!more) return r.fail_peek(msg::kExpectedValue);
    auto kind = kind_of(key_view);
    if (!kind) return r.fail_here(detail::unknown_variant(key_view, kVariants));
    if (!r.map_colon()) return false;
    out = infra::SagaStepStatus{*kind, {}};
    if (*kind == infra::SagaStepStatus::Kind::Failed) {
      std::string_view error;
      if (!detail::read_text(r, error)) return false;
      out.error.assign(error);
    } else {
      if (r.peek() != 'n') return r.invalid_type("unit");
      r.bump();
      if (!r.parse_ident("ull")) return false;
    }
    const int end = r.peek();
    if (end != '}') return r.fail_peek(end < 0 ? msg::kEofObject : msg::kTrailingCharacters);
    r.bump();
    r.leave_nested();
    return true;
  }
};

}  // namespace verided::core::json

namespace verided::infra {

SagaStoreError SagaStoreError::step_index_out_of_bounds(std::string saga_id, std::uint64_t index, std::size_t steps) {
  SagaStoreError e(Kind::StepIndexOutOfBounds, std::move(saga_id));
  e.index_ = index;
  e.steps_ = steps;
  return e;
}

std::string SagaStoreError::message() const {
  switch (kind_) {
    case Kind::SagaNotFound: return "saga not found: " + text_;
    case Kind::StepIndexOutOfBounds:
      return fmt::format("step index {} out of bounds for saga {} (has {} steps)", index_, text_, steps_);
    case Kind::Store: return "saga store error: " + text_;
    case Kind::Serialization: return "serialization error: " + text_;
  }
  return text_;
}

std::string_view saga_status_text(SagaStatus status) {
  switch (status) {
    case SagaStatus::Running: return "running";
    case SagaStatus::Completed: return "completed";
    case SagaStatus::Failed: return "failed";
    case SagaStatus::Compensated: return "compensated";
  }
  return "running";
}

std::optional<SagaStatus> saga_status_from_text(std::string_view text) {
  if (text == "running") return SagaStatus::Running;
  if (text == "completed") return SagaStatus::Completed;
  if (text == "failed") return SagaStatus::Failed;
  if (text == "compensated") return SagaStatus::Compensated;
  return std::nullopt;
}

std::string encode_saga_steps(const std::vector<SagaStepState>& steps) {
  std::string out = "[";
  for (std::size_t i = 0; i < steps.size(); ++i) {
    const SagaStepState& step = steps[i];
    if (i > 0) out += ',';
    out += "{\"step_name\":";
    core::json::write_string(out, step.step_name);
    out += ",\"compensation_action\":";
    if (step.compensation_action) {
      core::json::write_string(out, *step.compensation_action);
    } else {
      out += "null";
    }
    out += ",\"status\":";
    out += step.status.to_json();
    out += '}';
  }
  out += ']';
  return out;
}

Result<std::vector<SagaStepState>, core::json::Error> decode_saga_steps(std::string_view text) {
  return core::json::read<std::vector<SagaStepState>>(text);
}

std::vector<SagaStepState> pending_steps(const std::vector<SagaStepDef>& defs) {
  std::vector<SagaStepState> steps;
  steps.reserve(defs.size());
  for (const SagaStepDef& def : defs) steps.push_back({def.step_name, def.compensation_action, {}});
  return steps;
}

Result<void, SagaStoreError> apply_step_change(SagaState& saga, std::uint64_t step_index, SagaStepChange change,
                                               std::string error, const std::string& now) {
  if (step_index >= saga.steps.size()) {
    return unexpected(SagaStoreError::step_index_out_of_bounds(saga.saga_id, step_index, saga.steps.size()));
  }
  SagaStepStatus& status = saga.steps[step_index].status;
  switch (change) {
    case SagaStepChange::Completed:
      status = {SagaStepStatus::Kind::Completed, {}};
      if (std::all_of(saga.steps.begin(), saga.steps.end(),
                      [](const SagaStepState& s) { return s.status.kind == SagaStepStatus::Kind::Completed; })) {
        saga.status = SagaStatus::Completed;
      }
      break;
    case SagaStepChange::Failed:
      status = SagaStepStatus{SagaStepStatus::Kind::Failed, std::move(error)};
      saga.status = SagaStatus::Failed;
      break;
    case SagaStepChange::Compensated: status = {SagaStepStatus::Kind::Compensated, {}}; break;
  }
  saga.updated_at = now;
  return {};
}

std::vector<std::pair<std::uint64_t, SagaStepState>> compensation_order(const SagaState& saga) {
  std::vector<std::pair<std::uint64_t, SagaStepState>> out;
  for (std::size_t i = saga.steps.size(); i-- > 0;) {
    const SagaStepState& step = saga.steps[i];
    if (step.status.kind == SagaStepStatus::Kind::Completed && step.compensation_action) out.emplace_back(i, step);
  }
  return out;
}

SagaClock system_saga_clock() {
  return [] { return core::utc_now_rfc3339(); };
}

// ---- InMemorySagaStore ----

async::Task<Result<void, SagaStoreError>> InMemorySagaStore::create(SagaDefinition definition) {
  const std::string now = clock_();
  SagaState state{
      .saga_id = definition.saga_id,
      .workflow_run_id = std::move(definition.workflow_run_id),
      .status = SagaStatus::Running,
      .steps = pending_steps(definition.steps),
      .created_at = now,
      .updated_at = now,
  };
  sagas_.insert(std::move(definition.saga_id), std::move(state));
  co_return Result<void, SagaStoreError>();
}

async::Task<Result<std::optional<SagaState>, SagaStoreError>> InMemorySagaStore::get(std::string saga_id) {
  co_return sagas_.get(saga_id);
}

Result<void, SagaStoreError> InMemorySagaStore::change_step(const std::string& saga_id, std::uint64_t step_index,
                                                            SagaStepChange change, std::string error) {
  return sagas_.update(saga_id, [&](SagaState* saga) -> Result<void, SagaStoreError> {
    if (saga == nullptr) return unexpected(SagaStoreError::saga_not_found(saga_id));
    return apply_step_change(*saga, step_index, change, std::move(error), clock_());
  });
}

async::Task<Result<void, SagaStoreError>> InMemorySagaStore::step_completed(std::string saga_id, std::uint64_t step_index) {
  co_return change_step(saga_id, step_index, SagaStepChange::Completed, {});
}

async::Task<Result<void, SagaStoreError>> InMemorySagaStore::step_failed(std::string saga_id, std::uint64_t step_index,
                                                                  std::string error) {
  co_return change_step(saga_id, step_index, SagaStepChange::Failed, std::move(error));
}

async::Task<Result<void, SagaStoreError>> InMemorySagaStore::step_compensated(std::string saga_id,
                                                                       std::uint64_t step_index) {
  co_return change_step(saga_id, step_index, SagaStepChange::Compensated, {});
}

async::Task<Result<std::vector<std::pair<std::uint64_t, SagaStepState>>, SagaStoreError>>
InMemorySagaStore::steps_to_compensate(std::string saga_id) {
  co_return sagas_.read(
      saga_id, [&](const SagaState* saga) -> Result<std::vector<std::pair<std::uint64_t, SagaStepState>>, SagaStoreError> {
        if (saga == nullptr) return unexpected(SagaStoreError::saga_not_found(saga_id));
        return compensation_order(*saga);
      });
}

async::Task<Result<void, SagaStoreError>> InMemorySagaStore::mark_compensated(std::string saga_id) {
  co_return sagas_.update(saga_id, [&](SagaState* saga) -> Result<void, SagaStoreError> {
    if (saga == nullptr) return unexpected(SagaStoreError::saga_not_found(saga_id));
    saga->status = SagaStatus::Compensated;
    saga->updated_at = clock_();
    return {};
  });
}

async::Task<Result<std::vector<SagaState>, SagaStoreError>> InMemorySagaStore::list_active() {
  std::vector<SagaState> out;
  auto scan = active_sagas(sagas_);
  while (auto saga = scan.next()) out.push_back(std::move(*saga));
  co_return out;
}

}  // namespace verided::infra
