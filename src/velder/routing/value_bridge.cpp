/*
 * Converts request JSON into workflow values and handler results back into JSON, refusing what
 * breaks a limit instead of trimming it. Inbound, json_to_value_map screens the body's keys, then
 * hands each member to the recursive json_value_to_value. Outbound, value_to_json_with_fanout
 * builds a tree, while value_to_json_text checks first and writes text afterwards. The first error
 * met ends a walk and the partial result is dropped. The one state kept here between calls is the
 * flag behind the legacy registration notice.
 */
#include "velder/routing/value_bridge.hpp"

#include <atomic>
#include <cstdio>

#include <fmt/format.h>

#include "core/json/writer.hpp"
#include "observability/diag.hpp"
#include "velder/routing/handler.hpp"

namespace verided::velder {

namespace obs = observability;
using core::json::Json;

namespace value_bridge {

namespace {

constexpr std::string_view kTarget = "verided_velder::extract::value_bridge";
constexpr std::string_view kInWalker = "extract::value_bridge::json_value_to_value";
constexpr std::string_view kOutWalker = "extract::value_bridge::value_to_json_with_fanout";

// Logs the refusal and builds the matching error in one place, so that a walker refusing for depth
// also leaves a log event. The walker name goes to the log alone; the error gets the context and
// the limit.
VelderError depth_refusal(std::string_view walker, std::string_view context) {
  obs::emit(obs::Level::Warn, kTarget, "depth-exceeded rejection",
            {{"walker", std::string(walker)}, {"max_depth", std::to_string(kMaxDepth)}, {"context", std::string(context)}});
  return VelderError::depth_exceeded(std::string(context), kMaxDepth);
}

// The array flag picks the message, the name of the limit field and the error kind together, so
// the log and the error agree on which container was too wide.
VelderError fanout_refusal(std::string_view walker, std::string_view context, std::size_t limit,
                           std::size_t observed, std::size_t depth, bool array) {
  obs::emit(obs::Level::Warn, kTarget,
            array ? "verided-velder walker rejected fanout-exceeded array payload"
                  : "verided-velder walker rejected fanout-exceeded object payload",
            {{"walker", std::string(walker)},
             {array ? "max_array_len" : "max_object_keys", std::to_string(limit)},
             {"observed", std::to_string(observed)},
             {"depth", std::to_string(depth)},
             {"context", std::string(context)}});
  return VelderError::fanout_exceeded(std::string(context), limit,
                                      array ? VelderError::FanoutKind::Array : VelderError::FanoutKind::Object);
}

// An integer literal (no fraction, no exponent) as a reader that keeps number texts gave it.
bool is_integer_text(std::string_view text) { return text.find_first_of(".eE") == std::string_view::npos; }

// An input is never rounded to the nearest double: an integer a Value cannot hold is refused.
VelderError integer_out_of_range(std::string_view written) {
  return VelderError::invalid_input(fmt::format(
      "the integer {} is outside the 64-bit range -9223372036854775808 to 9223372036854775807 that inputs hold: "
      "send it as a string",
      written));
}

}  // namespace

// Depth is the level of json itself, scalars included: a value at depth 255 is converted, one at
// 256 refused. The test comes before the switch, so the recursion is bounded whatever the nesting.
Result<Value, VelderError> json_value_to_value(const Json& json, std::size_t depth) {
  if (depth >= kMaxDepth) return std::unexpected(depth_refusal(kInWalker, kInboundContext));
  switch (json.kind()) {
    case Json::Kind::Null: return Value();
    case Json::Kind::Bool: return Value(json.as_bool());
    case Json::Kind::Int: return Value(json.as_int());
    case Json::Kind::UInt: return std::unexpected(integer_out_of_range(std::to_string(json.as_uint())));
    case Json::Kind::Float:
      // Judges the kept source text, since the double may already have lost digits:
      // 18446744073709551616 held as a float with its text is refused, while 1e30 and 2.0 go on as
      // doubles. Without a kept text the float passes as it is.
      if (const std::string* written = json.float_text(); written && is_integer_text(*written))
        return std::unexpected(integer_out_of_range(*written));
      return Value(json.as_float());
    case Json::Kind::String: return Value::from_str(json.as_string());
    case Json::Kind::Array: {
      const auto& a = json.as_array();
      // The width test precedes the reserve and the walk, so an oversized array costs no
      // conversion: 1024 elements pass, 1025 do not.
      if (a.size() > kInboundFanout) {
        return std::unexpected(fanout_refusal(kInWalker, kInboundContext, kInboundFanout, a.size(), depth, true));
      }
      Array out;
      out.reserve(a.size());
      for (const Json& x : a) {
        auto v = json_value_to_value(x, depth + 1);
        if (!v) return std::unexpected(std::move(v.error()));
        out.push_back(std::move(*v));
      }
      return Value(std::move(out));
    }
    case Json::Kind::Object: {
      const auto& o = json.as_object();
      if (o.size() > kInboundFanout) {
        return std::unexpected(fanout_refusal(kInWalker, kInboundContext, kInboundFanout, o.size(), depth, false));
      }
      ValueMap::Entries entries;
      entries.reserve(o.size());
      for (const auto& [k, x] : o) {
        auto v = json_value_to_value(x, depth + 1);
        if (!v) return std::unexpected(std::move(v.error()));
        entries.emplace_back(SharedText(k), std::move(*v));
      }
      return Value(ValueMap::from_entries(std::move(entries)));
    }
  }
  // Each listed kind returns inside the switch, so only a kind without a case would arrive here
  // and become the default Value.
  return Value();
}

// The key screen runs first and lets a non-object through, which leaves null and wrong-kind bodies
// to the two tests after it. It looks at the body's own keys, not at those of nested objects. The
// body's member count is not limited here; kInboundFanout applies from its members down.
Result<ValueMap, VelderError> json_to_value_map(const Json& body) {
  if (auto key = reserved_inputs::refuse_client_keys("extract.json_to_value_map", body)) {
    return std::unexpected(VelderError::reserved_input_key(std::move(*key)));
  }
  if (body.is_null()) return ValueMap();
  if (!body.is_object()) return std::unexpected(VelderError::invalid_input("request body must be a JSON object"));
  ValueMap::Entries entries;
  entries.reserve(body.as_object().size());
  for (const auto& [k, x] : body.as_object()) {
    auto v = json_value_to_value(x, 1);
    if (!v) return std::unexpected(std::move(v.error()));
    entries.emplace_back(SharedText(k), std::move(*v));
  }
  return ValueMap::from_entries(std::move(entries));
}

namespace {

// A number JSON has no form for would reach the client as null, and bytes as base64 text
// that reads back as a str, values the handler never gave: the response is a server error
// instead, naming the field.
Result<void, VelderError> check_finite(const Value& value) {
  auto refusal = core::json::unstorable_refusal(value);
  if (!refusal) return {};
  return std::unexpected(VelderError::unwritable_result(fmt::format("{}: {}", kOutboundContext, *refusal)));
}

}  // namespace

Result<Json, VelderError> value_to_json_with_fanout(const Value& value, std::size_t depth, std::size_t max_fanout) {
  if (depth >= kMaxDepth) return std::unexpected(depth_refusal(kOutWalker, kOutboundContext));
  // Only the outermost call scans for unwritable values, relying on that one scan to cover nested
  // ones; a caller that starts at another depth gets no such check.
  if (depth == 0) {
    auto finite = check_finite(value);
    if (!finite) return std::unexpected(std::move(finite.error()));
  }
  switch (value.kind()) {
    case Value::Kind::Array: {
      const auto& a = value.as_array();
      if (a.size() > max_fanout) {
        return std::unexpected(fanout_refusal(kOutWalker, kOutboundContext, max_fanout, a.size(), depth, true));
      }
      Json::Array out;
      out.reserve(a.size());
      for (const Value& x : a) {
        auto j = value_to_json_with_fanout(x, depth + 1, max_fanout);
        if (!j) return std::unexpected(std::move(j.error()));
        out.push_back(std::move(*j));
      }
      return Json(std::move(out));
    }
    case Value::Kind::Object: {
      const auto& o = value.as_object();
      if (o.size() > max_fanout) {
        return std::unexpected(fanout_refusal(kOutWalker, kOutboundContext, max_fanout, o.size(), depth, false));
      }
      std::vector<core::json::JsonObject::Member> members;
      members.reserve(o.size());
      for (const auto& [k, x] : o) {
        auto j = value_to_json_with_fanout(x, depth + 1, max_fanout);
        if (!j) return std::unexpected(std::move(j.error()));
        members.emplace_back(std::string(k.view()), std::move(*j));
      }
      // from_sorted is given the members in the order the map yields them, so this depends on that
      // order being the one JsonObject keeps.
      return Json(core::json::JsonObject::from_sorted(std::move(members)));
    }
    default:
      return value.to_json();
  }
}

namespace {

// Checks the limits over the whole value first, so that the text is written only for a
// value that passes (and a refusal logs what the JSON walk would have logged).
Result<void, VelderError> check_outbound(const Value& value, std::size_t depth, std::size_t max_fanout) {
  // Mirrors the limit tests of value_to_json_with_fanout, in the same order and under the same
  // walker name. A limit changed in one must change in the other, or the two output forms would
  // accept different values.
  if (depth >= kMaxDepth) return std::unexpected(depth_refusal(kOutWalker, kOutboundContext));
  if (value.is_array()) {
    const auto& a = value.as_array();
    if (a.size() > max_fanout) {
      return std::unexpected(fanout_refusal(kOutWalker, kOutboundContext, max_fanout, a.size(), depth, true));
    }
    for (const Value& x : a) {
      auto r = check_outbound(x, depth + 1, max_fanout);
      if (!r) return r;
    }
  } else if (value.is_object()) {
    const auto& o = value.as_object();
    if (o.size() > max_fanout) {
      return std::unexpected(fanout_refusal(kOutWalker, kOutboundContext, max_fanout, o.size(), depth, false));
    }
    for (const auto& [k, x] : o) {
      auto r = check_outbound(x, depth + 1, max_fanout);
      if (!r) return r;
    }
  }
  return {};
}

}  // namespace

// Limits come before the check for unwritable values, so a value that breaks both rules is refused
// for its width or depth. The text is written last, once nothing is left to refuse.
Result<std::string, VelderError> value_to_json_text(const Value& value, std::size_t max_fanout) {
  auto checked = check_outbound(value, 0, max_fanout);
  if (!checked) return std::unexpected(std::move(checked.error()));
  auto finite = check_finite(value);
  if (!finite) return std::unexpected(std::move(finite.error()));
  return core::json::to_text(value);
}

}  // namespace value_bridge

namespace reserved_inputs {

// The length test demands at least one character between the two ends: "____" is not reserved,
// while "__a__" and "_____" are.
bool is_reserved_key(std::string_view key) {
  if (key.size() <= 4 || !key.starts_with("__") || !key.ends_with("__")) return false;
  for (char c : key) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    if (!ok) return false;
  }
  return true;
}

namespace {

std::string refuse(std::string_view ingress, std::string_view key) {
  // Cut at 64 characters (UTF-8 code points), never inside one.
  std::size_t end = 0;
  std::size_t chars = 0;
  while (end < key.size() && chars < 64) {
    auto c = static_cast<unsigned char>(key[end]);
    // The lead byte gives the length of the code point: 0x41 means one byte, 0xC3 two, 0xE2 three,
    // 0xF0 four. The min below keeps end inside the key when its last character is incomplete.
    // Keys that is_reserved_key accepts are pure ASCII, so for them 64 characters are 64 bytes.
    std::size_t len = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    end = std::min(key.size(), end + len);
    ++chars;
  }
  std::string cut(key.substr(0, end));
  obs::emit(obs::Level::Warn, "verided_velder::reserved_inputs",
            "velder.ingress.reserved_input_key_refused: a client supplied a server-assigned reserved input key; "
            "request refused",
            {{"ingress", std::string(ingress)}, {"key", cut}, {"key_len", std::to_string(key.size())}});
  return cut;
}

}  // namespace

std::optional<std::string> refuse_client_keys(std::string_view ingress, const Json& inputs) {
  const auto* o = inputs.if_object();
  if (!o) return std::nullopt;
  for (const auto& [k, v] : *o) {
    if (is_reserved_key(k)) return refuse(ingress, k);
  }
  return std::nullopt;
}

std::optional<std::string> refuse_client_keys(std::string_view ingress, const ValueMap& inputs) {
  for (const auto& [k, v] : inputs) {
    if (is_reserved_key(k.view())) return refuse(ingress, k.view());
  }
  return std::nullopt;
}

}  // namespace reserved_inputs

// Edits inputs in place. A supplied name wins over its default, a default satisfies even a
// required parameter, and an absent optional one without a default stays absent. On an error,
// defaults inserted for earlier parameters remain in the map. Names that no parameter declares are
// left as they are.
Result<void, VelderError> fill_declared_params(const std::vector<HandlerParam>& params, ValueMap& inputs) {
  for (const HandlerParam& p : params) {
    if (inputs.contains(p.name)) continue;
    if (p.default_value) {
      inputs.insert(SharedText(p.name), *p.default_value);
    } else if (p.required) {
      return std::unexpected(VelderError::missing_param(p.name));
    }
  }
  return {};
}

void warn_legacy_registration(std::string_view handler_name, std::string_view kind) {
  static std::atomic<bool> noticed{false};
  constexpr std::string_view kGuide = "docs/velder/extractors.md";
  bool expected = false;
  // The atomic exchange succeeds for one caller in the process, even when several threads register
  // handlers at once; the others go straight to the event below.
  if (noticed.compare_exchange_strong(expected, true)) {
    std::string notice = fmt::format(
        "[verided] DeprecationWarning: a legacy ValueMap->Value {} was registered ({} '{}' was the first). That shape "
        "is deprecated and will be removed in a later release; it still routes correctly until then. Migrate to "
        "VelderExtract-based handlers: {}. The Python logger 'verided.velder.handler.legacy_registration' receives "
        "the full per-handler list.\n",
        kind, kind, handler_name, kGuide);
    std::fwrite(notice.data(), 1, notice.size(), stderr);
  }
  obs::emit(obs::Level::Warn, "velder.handler.legacy_registration",
            "legacy ValueMap->Value handler registered; migrate to VelderExtract-based handlers (see the extract "
            "module's typed extractors). This API will be removed in a later release; until then it continues to route correctly "
            "through LegacyHandlerAdapter.",
            {{"handler", std::string(handler_name)},
             {"kind", std::string(kind)},
             {"migration_guide", std::string(kGuide)}});
}

}  // namespace verided::velder
