/*
 * Builds message envelopes, decides when they expire, and converts them to and from JSON. Writing
 * follows the json_record() descriptions: the envelope's fields go through write_fields, which
 * reaches the payload's write_json, which tags the active alternative with its kVariant name.
 * Expiry depends only on sent_at, ttl and the time passed in; is_expired() merely supplies the
 * current clock.
 */
#include "pellix/l3/message_envelope.hpp"

#include <chrono>

#include <fmt/format.h>

#include "core/text_forms.hpp"
#include "pellix/l3/internal/json_in.hpp"
#include "pellix/l3/internal/record_writer.hpp"

namespace verided::core::json {

// The table index is cast straight to the enum, so kPriorityNames must stay in enumerator order;
// "High" is entry 2. On failure out is left unchanged.
bool FieldReader<pellix::l3::Priority>::read(Reader& r, pellix::l3::Priority& out) {
  std::size_t index = 0;
  if (!pellix::l3::detail::read_unit_enum(r, pellix::l3::kPriorityNames, index)) return false;
  out = static_cast<pellix::l3::Priority>(index);
  return true;
}

bool FieldReader<pellix::l3::EscalationSeverity>::read(Reader& r, pellix::l3::EscalationSeverity& out) {
  std::size_t index = 0;
  if (!pellix::l3::detail::read_unit_enum(r, pellix::l3::kSeverityNames, index)) return false;
  out = static_cast<pellix::l3::EscalationSeverity>(index);
  return true;
}

}  // namespace verided::core::json

namespace verided::pellix::l3 {

void write_json(std::string& out, Priority p) {
  core::json::write_string(out, kPriorityNames[static_cast<std::size_t>(p)]);
}

void write_json(std::string& out, EscalationSeverity s) {
  core::json::write_string(out, kSeverityNames[static_cast<std::size_t>(s)]);
}

void write_json(std::string& out, const SystemPayload& p) {
  std::visit([&](const auto& alt) { detail::write_variant(out, alt); }, p.value);
}

// Writes one tag around the payload, and a system message adds its own inside it:
// {"System":{"ChannelClosing":{"reason":"done"}}}, or {"System":"HeartbeatRequest"} for the
// alternative without fields.
void write_json(std::string& out, const MessagePayload& p) {
  std::visit(
      [&]<class Alt>(const Alt& alt) {
        detail::open_variant(out, Alt::kVariant);
        // SystemPayload wraps a second variant and has no json_record(), so write_fields could not
        // be instantiated for it.
        if constexpr (std::is_same_v<Alt, SystemPayload>) {
          write_json(out, alt);
        } else {
          detail::write_fields(out, alt);
        }
        out += '}';
      },
      p.value);
}

void write_json(std::string& out, const MessageEnvelope& e) { detail::write_fields(out, e); }

std::string_view MessagePayload::label() const {
  return std::visit([]<class Alt>(const Alt&) { return Alt::kVariant; }, value);
}

MessageEnvelope MessageEnvelope::create(core::Uuid from, core::Uuid to, MessagePayload payload) {
  MessageEnvelope e;
  e.message_id = core::Uuid::new_v4();
  e.from = from;
  e.to = to;
  e.payload = std::move(payload);
  e.sent_at = detail::now_utc();
  return e;
}

Result<void, std::string> MessageEnvelope::with_ttl_secs(double secs) {
  // The same conversion and refusal as a duration read from seconds.
  const std::string text = std::isfinite(secs) ? core::text_forms::float_json(secs) : "null";
  // A non-finite value never reaches the reader, since the test below short-circuits. ttl is
  // assigned only after success, so a refusal keeps the previous time to live.
  core::json::Reader r(text);
  std::optional<Duration> d;
  if (!std::isfinite(secs) || !read_optional_seconds(r, d) || !d) {
    return unexpected(fmt::format(fmt::runtime(kDurationRefusal), core::text_forms::float_display(secs)));
  }
  ttl = *d;
  return {};
}

Priority MessageEnvelope::priority() const {
  if (const auto* d = std::get_if<DelegationPayload>(&payload.value)) return d->priority;
  return Priority::Normal;
}

bool MessageEnvelope::is_expired_at(core::UtcNanos now) const {
  if (!ttl) return false;
  using std::chrono::nanoseconds;
  // An expiry past the clock's range is never reached.
  constexpr std::uint64_t kMaxSecs = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) / 1'000'000'000;
  // kMaxSecs is 9223372036. Staying below it keeps the multiplication by 1e9, plus a nanos part of
  // less than a second, within int64.
  if (ttl->secs >= kMaxSecs) return false;
  const auto span = nanoseconds(static_cast<std::int64_t>(ttl->secs) * 1'000'000'000 + ttl->nanos);
  // Compares against max() - span because computing sent_at + span first could overflow.
  if (sent_at > core::UtcNanos::max() - span) return false;
  // Strictly later: sent at 100 s with a ttl of 30 s, the message is still live at 130 s and
  // expired one nanosecond after.
  return now > sent_at + span;
}

bool MessageEnvelope::is_expired() const { return is_expired_at(detail::now_utc()); }

std::string MessageEnvelope::to_json() const { return detail::to_text(*this); }

Result<MessageEnvelope, core::json::Error> MessageEnvelope::from_json(std::string_view text) {
  return core::json::read<MessageEnvelope>(text);
}

}  // namespace verided::pellix::l3
