/*
 * Builds the records that travel on the event bus, renders them as JSON and adds loss counting to
 * the ring's receivers. The factories fill only the fields their kind uses, and `to_json` switches
 * on the same kind to pick those fields out again, so a new kind needs a matching case in both and
 * in the two name functions. On the reading side, outcomes pass through `counted`, which adds lag
 * notices to a total shared by the bus, its copies and their receivers.
 */
#include "velder/events/event_bus.hpp"

#include <bit>
#include <cmath>
#include <vector>

#include <fmt/format.h>

namespace verided::velder {

using core::json::Json;
using core::json::JsonObject;

// ---- VelderEvent ----

VelderEvent::Timestamp VelderEvent::now() {
  return std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
}

namespace {

VelderEvent make(VelderEvent::Kind kind) {
  VelderEvent e;
  e.kind = kind;
  e.timestamp = VelderEvent::now();
  return e;
}

// The payload as JSON: non-finite floats become null.
Json clean_payload(const Json& j) {
  // Recurses through arrays and objects at any depth, so {"a":[1.5,NaN]} becomes {"a":[1.5,null]}.
  // JSON has no spelling for NaN or infinity.
  if (const double* f = j.if_float()) return std::isfinite(*f) ? j : Json();
  if (const auto* a = j.if_array()) {
    Json::Array out;
    out.reserve(a->size());
    for (const Json& x : *a) out.push_back(clean_payload(x));
    return out;
  }
  if (const auto* o = j.if_object()) {
    std::vector<JsonObject::Member> members;
    members.reserve(o->size());
    for (const auto& [k, v] : *o) members.emplace_back(k, clean_payload(v));
    // Keys are copied unchanged in the source object's own iteration order, which is what lets
    // `from_sorted` be used here. A change that renames keys must sort the members first.
    return JsonObject::from_sorted(std::move(members));
  }
  return j;
}

}  // namespace

VelderEvent VelderEvent::handler_registered(std::string name) {
  auto e = make(Kind::HandlerRegistered);
  e.name = std::move(name);
  return e;
}

VelderEvent VelderEvent::handler_called(std::string name, std::string request_id) {
  auto e = make(Kind::HandlerCalled);
  e.name = std::move(name);
  e.request_id = std::move(request_id);
  return e;
}

VelderEvent VelderEvent::handler_completed(std::string name, std::string request_id, std::uint64_t duration_ms) {
  auto e = make(Kind::HandlerCompleted);
  e.name = std::move(name);
  e.request_id = std::move(request_id);
  e.duration_ms = duration_ms;
  return e;
}

VelderEvent VelderEvent::handler_error(std::string name, std::string request_id, std::string error,
                                       std::string client_error) {
  auto e = make(Kind::HandlerError);
  e.name = std::move(name);
  e.request_id = std::move(request_id);
  e.error = std::move(error);
  e.client_error = std::move(client_error);
  return e;
}

VelderEvent VelderEvent::health_check(std::string status) {
  auto e = make(Kind::HealthCheck);
  e.status = std::move(status);
  return e;
}

VelderEvent VelderEvent::custom(std::string event_type, Json payload) {
  // Skips `make`, so the timestamp stays at the epoch default; `to_json` writes no timestamp for
  // this kind.
  VelderEvent e;
  e.kind = Kind::Custom;
  e.event_type = std::move(event_type);
  e.payload = std::move(payload);
  return e;
}

VelderEvent VelderEvent::vantor(std::string event_type, std::string model_name, Json payload) {
  auto e = make(Kind::VantorEvent);
  e.event_type = std::move(event_type);
  e.model_name = std::move(model_name);
  e.payload = std::move(payload);
  return e;
}

// For Custom and VantorEvent the view points into this event's `event_type`, so it is valid only
// while the event lives and that string is unchanged. Copy it before moving the event.
std::string_view VelderEvent::type_name() const {
  switch (kind) {
    case Kind::HandlerRegistered: return "handler_registered";
    case Kind::HandlerCalled: return "handler_called";
    case Kind::HandlerCompleted: return "handler_completed";
    case Kind::HandlerError: return "handler_error";
    case Kind::HealthCheck: return "health_check";
    case Kind::Custom:
    case Kind::VantorEvent: return event_type;
  }
  return event_type;
}

std::string_view event_kind_name(VelderEvent::Kind kind) {
  switch (kind) {
    case VelderEvent::Kind::HandlerRegistered: return "HandlerRegistered";
    case VelderEvent::Kind::HandlerCalled: return "HandlerCalled";
    case VelderEvent::Kind::HandlerCompleted: return "HandlerCompleted";
    case VelderEvent::Kind::HandlerError: return "HandlerError";
    case VelderEvent::Kind::HealthCheck: return "HealthCheck";
    case VelderEvent::Kind::Custom: return "Custom";
    case VelderEvent::Kind::VantorEvent: return "VantorEvent";
  }
  return "Custom";
}

std::string format_event_timestamp(VelderEvent::Timestamp ts) {
  using namespace std::chrono;
  // `floor` rounds towards the past, which keeps the time of day non-negative before 1970: one
  // nanosecond before the epoch gives 1969-12-31 and 23:59:59.999999999.
  auto day = floor<days>(ts);
  year_month_day ymd{day};
  hh_mm_ss<nanoseconds> tod{ts - day};
  std::string out = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", static_cast<int>(ymd.year()),
                                static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                                tod.hours().count(), tod.minutes().count(), tod.seconds().count());
  auto ns = static_cast<std::uint64_t>(tod.subseconds().count());
  if (ns != 0) {
    // Picks the shortest of the three widths that loses nothing: 5,000,000 ns gives ".005",
    // 1,500,000 ns gives ".001500" and 1 ns gives ".000000001".
    if (ns % 1'000'000 == 0) {
      out += fmt::format(".{:03}", ns / 1'000'000);
    } else if (ns % 1'000 == 0) {
      out += fmt::format(".{:06}", ns / 1'000);
    } else {
      out += fmt::format(".{:09}", ns);
    }
  }
  out += 'Z';
  return out;
}

Result<Json, std::string> VelderEvent::to_json() const {
  JsonObject fields;
  auto stamp = [&] { fields.insert("timestamp", format_event_timestamp(timestamp)); };
  switch (kind) {
    case Kind::HandlerRegistered:
      fields.insert("name", name);
      stamp();
      break;
    case Kind::HandlerCalled:
      fields.insert("name", name);
      fields.insert("request_id", request_id);
      stamp();
      break;
    case Kind::HandlerCompleted:
      fields.insert("name", name);
      fields.insert("request_id", request_id);
      fields.insert("duration_ms", duration_ms);
      stamp();
      break;
    case Kind::HandlerError:
      fields.insert("name", name);
      fields.insert("request_id", request_id);
      // Writes `error` as it stands and leaves `client_error` out. Code that sends the JSON to a
      // client has to replace `error` first, as `bus_event_frame` does.
      fields.insert("error", error);
      stamp();
      break;
    case Kind::HealthCheck:
      fields.insert("status", status);
      stamp();
      break;
    case Kind::Custom:
      fields.insert("event_type", event_type);
      fields.insert("payload", clean_payload(payload));
      break;
    case Kind::VantorEvent:
      fields.insert("event_type", event_type);
      fields.insert("model_name", model_name);
      fields.insert("payload", clean_payload(payload));
      stamp();
      break;
  }
  JsonObject out;
  out.insert(std::string(event_kind_name(kind)), std::move(fields));
  out.insert("type", std::string(type_name()));
  return Json(std::move(out));
}

// ---- EventBus ----

const EventReceiver::Outcome& EventReceiver::counted(const Outcome& outcome) const {
  // Relaxed order is enough because the counter is a plain total that publishes no other data.
  if (const auto* lag = std::get_if<Lagged>(&outcome)) lost_->fetch_add(lag->skipped, std::memory_order_relaxed);
  return outcome;
}

async::Task<EventReceiver::Outcome> EventReceiver::recv() {
  // Kept in a named local, as in `Wakeup::wait`, so that no temporary task lives across the
  // suspension.
  auto next = receiver_.recv();
  Outcome outcome = co_await std::move(next);
  counted(outcome);
  co_return outcome;
}

std::optional<EventReceiver::Outcome> EventReceiver::try_recv() {
  std::optional<Outcome> outcome = receiver_.try_recv();
  if (outcome) counted(*outcome);
  return outcome;
}

Result<EventBus, std::string> EventBus::create(std::size_t capacity) {
  // Must be refused explicitly: `bit_ceil(0)` is 1, so zero would otherwise give a working
  // one-slot ring.
  if (capacity == 0) return std::unexpected(std::string("EventBus capacity must be at least 1"));
  // Checked before rounding, since `bit_ceil` is undefined when its result does not fit. With a
  // 64-bit size the largest accepted capacity is 2^62.
  if (capacity > (std::size_t(1) << (sizeof(std::size_t) * 8 - 2))) {
    return std::unexpected(std::string("EventBus capacity is too large for a broadcast ring"));
  }
  // The ring masks sequence numbers with `slots - 1`, hence the power of two. A capacity of 100
  // gets 128 slots, while `capacity()` still reports 100.
  return EventBus(BroadcastRing<VelderEvent>(std::bit_ceil(capacity)), capacity);
}

}  // namespace verided::velder
