/*
 * Converts plan events to JSON text or a value tree and back, and answers questions about their
 * kind. Each conversion dispatches on the alternative held; to_dict parses what to_json wrote, so
 * a change to the written form reaches both.
 */
#include "pellix/l3/plan_event.hpp"

#include "core/json/reader.hpp"
#include "pellix/l3/internal/record_writer.hpp"

namespace verided::pellix::l3 {

bool detail::read_event_time(core::json::Reader& r, core::UtcNanos& out) {
  const int c = r.peek();
  if (c < 0) return r.fail_peek(core::json::msg::kEofValue);
  if (c != '"') return r.invalid_type("an RFC 3339 formatted date and time string");
  // Steps over the opening quote, which has only been peeked at, before parse_string takes the
  // rest of the string. On any failure out is left unchanged.
  r.bump();
  std::string_view text;
  if (!r.parse_string(text)) return false;
  auto parsed = core::parse_rfc3339(text);
  if (!parsed) return r.fail_here(parsed.error());
  out = *parsed;
  return true;
}

std::string_view PlanEvent::name() const {
  return std::visit([]<class Alt>(const Alt&) { return Alt::kVariant; }, value);
}

// A kind added later counts as not critical until it is listed here.
bool PlanEvent::is_governance_critical() const {
  return std::holds_alternative<NodeHeld>(value) || std::holds_alternative<NodeBudgetUndetermined>(value) ||
         std::holds_alternative<NodeBlocked>(value) || std::holds_alternative<PlanFailed>(value);
}

std::string PlanEvent::to_json() const {
  std::string out;
  std::visit([&](const auto& alt) { detail::write_variant(out, alt); }, value);
  return out;
}

core::json::Json PlanEvent::to_dict() const {
  // The tree of the written text: the two forms agree by construction.
  return *core::json::parse(to_json());
}

Result<PlanEvent, core::json::Error> PlanEvent::from_json(std::string_view text) {
  auto event = core::json::read<PlanEvent>(text);
  // A kind with fields named as a bare string is refused without a position.
  if (!event && event.error().message == core::json::detail::kUnitVariantForStruct) {
    return unexpected(core::json::Error{event.error().message, 0, 0});
  }
  return event;
}

}  // namespace verided::pellix::l3
