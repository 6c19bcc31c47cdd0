/*
 * Turns raw Python arguments into engine values, or into an error value the caller hands back. The
 * names of zones, postures and classification levels share one table lookup on lower-cased text,
 * while addresses get a character check only, so "--" passes although nothing here has judged its
 * structure. No state is kept between calls, so the functions can be used in any order.
 */
#include "bindings/python/zarn/zarn_args.hpp"

#include <array>
#include <utility>

#include <fmt/format.h>

#include "core/case_mapping.hpp"
#include "core/rfc3339_failure.hpp"

namespace verided::py::zarn {

namespace zarn_args_ops {

// Counted in bytes and inclusive: 1024 passes, 1025 is refused. The refusal text spells the number
// out, so change both together.
constexpr std::size_t kMaxAddressArgBytes = 1024;

// The ranges are written out so that the answer does not depend on the C locale. Bytes of a
// multi-byte UTF-8 character lie outside every range, whether char is signed or not.
bool address_grammar_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == ':' ||
         c == '.' || c == '/' || c == '-';
}

// Only the input is lowered, so a table key must itself be lower case or it can never match.
// Surrounding spaces are not cut: " held" finds nothing.
template <class E, std::size_t N>
std::optional<E> lookup(const std::array<std::pair<std::string_view, E>, N>& table, std::string_view text) {
  const std::string lowered = core::case_mapping::lower_case(text);
  for (const auto& [name, value] : table) {
    if (name == lowered) return value;
  }
  return std::nullopt;
}

using governance::ClassificationLevel;
using governance::GradientZone;
using governance::TrustPostureLevel;

// Both the underscored and the joined spelling are listed, because "AutoApproved" lowers to
// "autoapproved". The array size must equal the number of rows: a surplus row would have an empty
// name, and an empty text would then match it.
constexpr std::array<std::pair<std::string_view, GradientZone>, 5> kZones{{
    {"auto_approved", GradientZone::AutoApproved},
    {"autoapproved", GradientZone::AutoApproved},
    {"flagged", GradientZone::Flagged},
    {"held", GradientZone::Held},
    {"blocked", GradientZone::Blocked},
}};

constexpr std::array<std::pair<std::string_view, TrustPostureLevel>, 9> kPostures{{
    {"pseudo_agent", TrustPostureLevel::PseudoAgent},
    {"pseudoagent", TrustPostureLevel::PseudoAgent},
    {"pseudo", TrustPostureLevel::PseudoAgent},
    {"supervised", TrustPostureLevel::Supervised},
    {"shared_planning", TrustPostureLevel::SharedPlanning},
    {"sharedplanning", TrustPostureLevel::SharedPlanning},
    {"continuous_insight", TrustPostureLevel::ContinuousInsight},
    {"continuousinsight", TrustPostureLevel::ContinuousInsight},
    {"delegated", TrustPostureLevel::Delegated},
}};

constexpr std::array<std::pair<std::string_view, ClassificationLevel>, 6> kClassifications{{
    {"public", ClassificationLevel::Public},
    {"restricted", ClassificationLevel::Restricted},
    {"confidential", ClassificationLevel::Confidential},
    {"secret", ClassificationLevel::Secret},
    {"top_secret", ClassificationLevel::TopSecret},
    {"topsecret", ClassificationLevel::TopSecret},
}};

}  // namespace zarn_args_ops

Result<void, ErrorValue> parse_address_arg(std::string_view name, std::string_view text) {
  using namespace zarn_args_ops;
  // The checks run from the most specific message to the general one. A NUL would also fail the
  // grammar test, but is caught first to get its own text, and a 2000-byte input is refused with
  // len=2000 before the character loop.
  if (text.empty()) return unexpected(value_error(fmt::format("{}: D/T/R address must not be empty", name)));
  if (text.find('\0') != std::string_view::npos) {
    return unexpected(value_error(fmt::format("{}: input contains NUL byte (rejected)", name)));
  }
  if (text.size() > kMaxAddressArgBytes) {
    return unexpected(value_error(fmt::format("{}: input exceeds 1024-char limit (len={})", name, text.size())));
  }
  for (char c : text) {
    if (!address_grammar_char(c)) {
      return unexpected(value_error(fmt::format(
          "{}: D/T/R address contains characters outside the grammar allowlist [A-Za-z0-9_:./-]", name)));
    }
  }
  return {};
}

Result<governance::GradientZone, ErrorValue> parse_gradient_zone(std::string_view text) {
  using namespace zarn_args_ops;
  if (auto zone = lookup(kZones, text)) return *zone;
  return unexpected(value_error(
      fmt::format("unknown gradient zone: '{}' (expected: auto_approved, flagged, held, blocked)", text)));
}

Result<governance::TrustPostureLevel, ErrorValue> parse_posture_level(std::string_view text) {
  using namespace zarn_args_ops;
  if (auto posture = lookup(kPostures, text)) return *posture;
  return unexpected(value_error(fmt::format("unknown posture level: '{}'", text)));
}

Result<governance::ClassificationLevel, ErrorValue> parse_classification_level(std::string_view text) {
  using namespace zarn_args_ops;
  if (auto level = lookup(kClassifications, text)) return *level;
  return unexpected(value_error(fmt::format("unknown classification level: '{}'", text)));
}

governance::NumericContext numeric_context(const std::optional<std::map<std::string, AmountArg>>& context) {
  governance::NumericContext out;
  // An absent context and an empty dict give the same empty map.
  if (context) {
    for (const auto& [key, number] : *context) out.emplace(key, number.value);
  }
  return out;
}

Result<std::optional<core::UtcNanos>, ErrorValue> request_time(const std::optional<std::string>& now) {
  // An absent time stays absent and is not replaced by the current time here. An empty string is
  // not absent: it goes to the parser like any other text.
  if (!now) return std::optional<core::UtcNanos>();
  auto at = core::parse_rfc3339_kind(*now);
  if (!at) {
    return unexpected(value_error(
        fmt::format("invalid RFC3339 `now` request time: {}", core::rfc3339_failure_text(at.error()))));
  }
  return std::optional<core::UtcNanos>(*at);
}

std::string instant_text(core::UtcNanos at) { return core::rfc3339_utc(core::UtcTime::from(at)); }

// Every kind of engine error becomes the same exception type, so Python can tell them apart only
// by the message.
ErrorValue engine_error(const governance::ZarnError& error) { return runtime_error(error.message()); }

}  // namespace verided::py::zarn
