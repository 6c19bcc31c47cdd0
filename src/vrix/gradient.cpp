/*
 * Validates gradient thresholds and converts them, the zones and the dimension names to and from
 * JSON. Values read from JSON are first collected unchecked, then pass through
 * GradientThresholds::make, which alone fills in a validated object; a broken rule becomes a read
 * error. Per-dimension thresholds take a separate path without range checks.
 */
#include "vrix/gradient.hpp"

#include <cmath>

#include "core/text_forms.hpp"
#include "vrix/record_text.hpp"

namespace verided::vrix {

namespace {

using core::json::Json;
using core::json::JsonObject;
using core::text_forms::float_display;

VrixError gradient_violation(std::string text) { return errors::DelegationConstraintViolation{std::move(text)}; }

// Negative zero shows as zero.
std::string gradient_number(double v) { return float_display(v == 0 ? 0.0 : v); }

// The finite test comes first because NaN compares false with everything and would pass both range
// tests. The limits themselves are allowed: 0 and 1 pass, 1.2 is refused as exceeding 1.0.
Result<void, VrixError> check_bound(std::string_view name, double v) {
  const std::string prefix = "gradient threshold '" + std::string(name) + "' ";
  if (!std::isfinite(v)) return unexpected(gradient_violation(prefix + "is not finite: " + gradient_number(v)));
  if (v < 0) return unexpected(gradient_violation(prefix + "is negative: " + gradient_number(v)));
  if (v > 1) return unexpected(gradient_violation(prefix + "exceeds 1.0: " + gradient_number(v)));
  return {};
}

template <class T>
Result<T, core::json::Error> gradient_read_text(std::string_view text) {
  return core::json::read<T>(text);
}

}  // namespace

// Each bound is checked alone before they are compared, so the order tests never see NaN. With
// 0.3, 0.8 and 0.6 every bound is in range and 0.3 <= 0.8 holds, but 0.8 > 0.6 fails as flag above
// hold. Equal bounds pass. The confidence threshold is checked last and is not compared with the
// bounds.
Result<void, VrixError> validate_gradient(double auto_approve, double flag, double hold,
                                          std::optional<double> confidence_threshold) {
  if (auto r = check_bound("auto_approve", auto_approve); !r) return r;
  if (auto r = check_bound("flag", flag); !r) return r;
  if (auto r = check_bound("hold", hold); !r) return r;
  if (auto_approve > flag) {
    return unexpected(gradient_violation("auto_approve (" + gradient_number(auto_approve) + ") must be <= flag (" +
                                         gradient_number(flag) + ")"));
  }
  if (flag > hold) {
    return unexpected(
        gradient_violation("flag (" + gradient_number(flag) + ") must be <= hold (" + gradient_number(hold) + ")"));
  }
  if (confidence_threshold) {
    const double c = *confidence_threshold;
    if (!std::isfinite(c)) return unexpected(gradient_violation("confidence_threshold is not finite: " + gradient_number(c)));
    if (c < 0 || c > 1) {
      return unexpected(gradient_violation("confidence_threshold (" + gradient_number(c) + ") must be in [0.0, 1.0]"));
    }
  }
  return {};
}

// The members are set only after validation succeeds, so a caller gets either a valid object or
// the first broken rule.
Result<GradientThresholds, VrixError> GradientThresholds::make(double auto_approve, double flag, double hold,
                                                               std::optional<double> confidence_threshold) {
  if (auto r = validate_gradient(auto_approve, flag, hold, confidence_threshold); !r) return unexpected(r.error());
  GradientThresholds out;
  out.auto_approve_ = auto_approve;
  out.flag_ = flag;
  out.hold_ = hold;
  out.confidence_threshold_ = confidence_threshold;
  return out;
}

Result<GradientThresholds, VrixError> GradientThresholds::make(const GradientThresholdsUnchecked& raw) {
  return make(raw.auto_approve, raw.flag, raw.hold, raw.confidence_threshold);
}

Json GradientThresholds::to_value() const {
  JsonObject out{{"auto_approve", auto_approve_}, {"flag", flag_}, {"hold", hold_}};
  if (confidence_threshold_) out.insert("confidence_threshold", *confidence_threshold_);
  return Json(std::move(out));
}

// Writes the same members as to_value by a separate route, so a member added to one has to be
// added to the other by hand.
void GradientThresholds::write_json(std::string& out) const {
  RecordText w(out);
  w.open();
  w.key("auto_approve").number(auto_approve_);
  w.key("flag").number(flag_);
  w.key("hold").number(hold_);
  if (confidence_threshold_) w.key("confidence_threshold").number(*confidence_threshold_);
  w.close();
}

Result<GradientThresholds, core::json::Error> GradientThresholds::from_value(const Json& value) {
  return core::json::read_document<GradientThresholds>(value);
}

Result<GradientThresholds, core::json::Error> GradientThresholds::deserialize(std::string_view text) {
  return gradient_read_text<GradientThresholds>(text);
}

// The value is the index into the name table, so the table and the enum must keep the same order:
// Held is 2 and gives "Held".
std::string_view json_name(GradientZone zone) { return kGradientZoneNames[static_cast<std::size_t>(zone)]; }

// Writes a bare member without braces; the caller must already be inside an object.
void write_zone_member(std::string& out, std::string_view key, GradientZone zone) {
  RecordText w(out);
  w.key(key).string(json_name(zone));
}

std::string_view json_name(DimensionName name) { return kDimensionNames[static_cast<std::size_t>(name)]; }

// The match is exact and case-sensitive: "temporal" is found at index 2 and gives Temporal, while
// "Temporal" gives nothing.
std::optional<DimensionName> match_dimension_name(std::string_view name) {
  for (std::size_t i = 0; i < kDimensionNames.size(); ++i) {
    if (kDimensionNames[i] == name) return static_cast<DimensionName>(i);
  }
  return std::nullopt;
}

Result<DimensionName, core::json::Error> dimension_name_from_value(const Json& value) {
  return core::json::read_document<DimensionName>(value);
}

// The map is sorted by name, so equal maps give the same text whatever order they were filled in.
// The comma goes before each entry but the first, and an empty map gives "{}".
void write_dimension_thresholds(std::string& out, const DimensionThresholds& thresholds) {
  RecordText w(out);
  w.raw("{");
  bool first = true;
  for (const auto& [name, gradient] : thresholds) {
    if (!first) w.raw(",");
    first = false;
    w.string(name).raw(":{");
    w.raw("\"flag_threshold\":").number(gradient.flag_threshold);
    w.raw(",\"hold_threshold\":").number(gradient.hold_threshold);
    w.raw("}");
  }
  w.raw("}");
}

Result<DimensionThresholds, core::json::Error> read_dimension_thresholds(std::string_view text) {
  return gradient_read_text<DimensionThresholds>(text);
}

}  // namespace verided::vrix

namespace verided::core::json {

// Reads into a local first, so `out` keeps its old value when either the read or the validation
// fails.
bool FieldReader<vrix::GradientThresholds>::read(Reader& r, vrix::GradientThresholds& out) {
  vrix::GradientThresholdsUnchecked raw;
  if (!read_field(r, raw)) return false;
  auto made = vrix::GradientThresholds::make(raw);
  if (!made) return r.fail_here(made.error().message());
  out = *made;
  return true;
}

}  // namespace verided::core::json
