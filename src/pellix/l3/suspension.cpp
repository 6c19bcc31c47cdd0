#include "pellix/l3/suspension.hpp"

#include <algorithm>
#include <array>

#include "core/json/writer.hpp"
#include "pellix/l3/internal/json_out.hpp"
#include "pellix/l3/plan.hpp"

namespace verided::core::json {

namespace {

using Reason = pellix::l3::SuspensionReason;
using Variant = Reason::Variant;
constexpr std::size_t kVariants = std::variant_size_v<Variant>;

template <std::size_t... I>
constexpr std::array<std::string_view, kVariants> tags(std::index_sequence<I...>) {
  return {std::variant_alternative_t<I, Variant>::kTag...};
}
constexpr std::array<std::string_view, kVariants> kTags = tags(std::make_index_sequence<kVariants>());

// Reads the remaining elements of the array form as the fields of `Alt`, in order.
template <class Alt>
bool read_seq_fields(Reader& r, Alt& alt, bool& first) {
  constexpr auto spec = Alt::json_record();
  bool ok = true;
  std::size_t index = 0;
  std::apply(
      [&](const auto&... field) {
        ((ok = ok && [&] {
           bool more = false;
           if (!r.seq_next(first, more)) return false;
           if (!more) {
             (void)r.seq_end();
             return r.fail_here(detail::invalid_length(index, spec.name, spec.size));
           }
           ++index;
           return read_field(r, alt.*(field.member));
         }()),
         ...);
      },
      spec.fields);
  return ok;
}

// Runs `f` with a default-constructed alternative number `index` of the variant.
template <class F, std::size_t... I>
bool with_alternative(std::size_t index, F&& f, std::index_sequence<I...>) {
  bool ok = false;
  ((I == index ? (void)(ok = f(std::variant_alternative_t<I, Variant>{})) : (void)0), ...);
  return ok;
}

std::size_t find_tag(std::string_view tag) {
  return static_cast<std::size_t>(std::find(kTags.begin(), kTags.end(), tag) - kTags.begin());
}

bool read_array_form(Reader& r, Reason& out) {
  if (!r.enter_nested()) return false;
  r.bump();
  bool first = true;
  bool more = false;
  if (!r.seq_next(first, more)) return false;
  if (!more) {
    (void)r.seq_end();
    return r.fail_here(detail::missing_field("kind"));
  }
  std::string_view tag;
  if (!detail::read_text(r, tag)) return false;
  const std::size_t index = find_tag(tag);
  if (index == kVariants) return r.fail_here(detail::unknown_variant(tag, kTags));
  const bool ok = with_alternative(
      index,
      [&](auto alt) {
        if (!read_seq_fields(r, alt, first)) return false;
        out.value = std::move(alt);
        return true;
      },
      std::make_index_sequence<kVariants>());
  if (!ok || !r.seq_end()) return false;
  r.leave_nested();
  return true;
}

// The tag may stand anywhere in the object: a first pass finds it, a second reads the
// variant's fields (every other member, "kind" among them, names no field and is skipped).
bool read_object_form(Reader& r, Reason& out) {
  const std::size_t start = r.pos();
  if (!r.enter_nested()) return false;
  r.bump();
  bool first = true;
  bool more = false;
  std::string_view key;
  std::string tag;
  bool have_tag = false;
  while (true) {
    if (!r.map_next_key(first, more, key)) return false;
    if (!more) break;
    const bool is_kind = key == "kind";
    if (!r.map_colon()) return false;
    if (!is_kind) {
      if (!r.skip_value()) return false;
      continue;
    }
    if (have_tag) return detail::fail_after_map(r, detail::duplicate_field("kind"));
    std::string_view value;
    if (!detail::read_text(r, value)) return false;
    tag.assign(value);
    have_tag = true;
  }
  r.bump();  // '}'
  r.leave_nested();
  if (!have_tag) return r.fail_here(detail::missing_field("kind"));
  const std::size_t index = find_tag(tag);
  if (index == kVariants) return r.fail_here(detail::unknown_variant(tag, kTags));
  r.seek(start);
  return with_alternative(
      index,
      [&](auto alt) {
        if (!read_field(r, alt)) return false;
        out.value = std::move(alt);
        return true;
      },
      std::make_index_sequence<kVariants>());
}

}  // namespace

bool FieldReader<pellix::l3::SuspensionReason>::read(Reader& r, pellix::l3::SuspensionReason& out) {
  const int c = r.peek();
  if (c < 0) return r.fail_peek(msg::kEofValue);
  if (c == '{') return read_object_form(r, out);
  if (c == '[') return read_array_form(r, out);
  return r.invalid_type("internally tagged enum SuspensionReason");
}

}  // namespace verided::core::json

namespace verided::pellix::l3 {

using detail::key;

void write_json(std::string& out, const SuspensionReason& reason) {
  out += '{';
  std::visit(
      [&]<class Alt>(const Alt& alt) {
        key(out, "kind");
        core::json::write_string(out, Alt::kTag);
        if constexpr (std::is_same_v<Alt, SuspensionReason::HumanApprovalGate>) {
          key(out, "held_node");
          core::json::write_string(out, alt.held_node);
          key(out, "reason");
          core::json::write_string(out, alt.reason);
        } else if constexpr (std::is_same_v<Alt, SuspensionReason::CircuitBreakerTripped>) {
          key(out, "breaker_id");
          core::json::write_string(out, alt.breaker_id);
          key(out, "triggering_node");
          core::json::write_string(out, alt.triggering_node);
        } else if constexpr (std::is_same_v<Alt, SuspensionReason::BudgetExceeded>) {
          key(out, "dimension");
          core::json::write_string(out, alt.dimension);
          key(out, "usage_pct");
          detail::write_number(out, alt.usage_pct);
          key(out, "triggering_node");
          core::json::write_string(out, alt.triggering_node);
        } else {
          key(out, "reason");
          core::json::write_string(out, alt.reason);
          key(out, "resume_hint");
          core::json::write_string(out, alt.resume_hint);
        }
      },
      reason.value);
  out += '}';
}

void write_json(std::string& out, const SuspensionRecord& record) {
  out += '{';
  key(out, "reason");
  write_json(out, record.reason);
  key(out, "suspended_at");
  detail::write_time(out, record.suspended_at);
  key(out, "running_nodes");
  detail::write_strings(out, record.running_nodes);
  key(out, "ready_nodes");
  detail::write_strings(out, record.ready_nodes);
  key(out, "pending_nodes");
  detail::write_strings(out, record.pending_nodes);
  key(out, "resume_context");
  if (record.resume_context) {
    core::json::write(out, *record.resume_context);
  } else {
    out += "null";
  }
  out += '}';
}

std::string SuspensionReason::to_json() const {
  std::string out;
  write_json(out, *this);
  return out;
}

Result<SuspensionReason, core::json::Error> SuspensionReason::from_json(std::string_view text) {
  return core::json::read<SuspensionReason>(text);
}

std::string SuspensionRecord::to_json() const {
  std::string out;
  write_json(out, *this);
  return out;
}

Result<SuspensionRecord, core::json::Error> SuspensionRecord::from_json(std::string_view text) {
  auto record = core::json::read<SuspensionRecord>(text);
  // A null context reads as an absent one.
  if (record && record->resume_context && record->resume_context->is_null()) record->resume_context.reset();
  return record;
}

SuspensionRecord SuspensionRecord::from_plan(SuspensionReason reason, const Plan& plan) {
  SuspensionRecord record;
  record.reason = std::move(reason);
  for (const auto& [id, node] : plan.nodes) {
    const auto& state = node.state.value;
    if (std::holds_alternative<PlanNodeState::Running>(state)) {
      record.running_nodes.push_back(id);
    } else if (std::holds_alternative<PlanNodeState::Ready>(state)) {
      record.ready_nodes.push_back(id);
    } else if (std::holds_alternative<PlanNodeState::Pending>(state)) {
      record.pending_nodes.push_back(id);
    }
  }
  std::sort(record.running_nodes.begin(), record.running_nodes.end());
  std::sort(record.ready_nodes.begin(), record.ready_nodes.end());
  std::sort(record.pending_nodes.begin(), record.pending_nodes.end());
  record.suspended_at = detail::now_utc();
  return record;
}

}  // namespace verided::pellix::l3
