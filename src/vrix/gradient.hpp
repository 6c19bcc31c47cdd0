// Gradient thresholds (the bounds of the AutoApproved, Flagged and Held zones with an
// optional confidence threshold), the verdict zones, the five constraint dimension names and
// the per-dimension thresholds a plan gradient carries. Thresholds are validated on every
// read, so a GradientThresholds never breaks its rules. Plain values; any thread.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "core/json/json.hpp"
#include "core/json/record.hpp"
#include "core/result.hpp"
#include "vrix/error.hpp"

namespace verided::vrix {

// The four values exactly as read, before validation.
struct GradientThresholdsUnchecked {
  double auto_approve = 0;
  double flag = 0;
  double hold = 0;
  std::optional<double> confidence_threshold;

  static constexpr auto json_record() {
    using G = GradientThresholdsUnchecked;
    namespace j = core::json;
    return j::record<G>("GradientThresholdsUnchecked", j::required("auto_approve", &G::auto_approve),
                        j::required("flag", &G::flag), j::required("hold", &G::hold),
                        j::optional("confidence_threshold", &G::confidence_threshold));
  }
};

// DelegationConstraintViolation naming the first rule broken: each bound finite and in
// [0, 1], auto_approve <= flag <= hold, a confidence threshold in [0, 1].
Result<void, VrixError> validate_gradient(double auto_approve, double flag, double hold,
                                          std::optional<double> confidence_threshold);

class GradientThresholds {
 public:
  // 0, 0, 0: valid, and what a reader fills in.
  GradientThresholds() = default;
  static Result<GradientThresholds, VrixError> make(double auto_approve, double flag, double hold,
                                                    std::optional<double> confidence_threshold = std::nullopt);
  static Result<GradientThresholds, VrixError> make(const GradientThresholdsUnchecked& raw);

  double auto_approve() const { return auto_approve_; }
  double flag() const { return flag_; }
  double hold() const { return hold_; }
  std::optional<double> confidence_threshold() const { return confidence_threshold_; }

  // `confidence_threshold` only when present.
  core::json::Json to_value() const;
  void write_json(std::string& out) const;
  static Result<GradientThresholds, core::json::Error> from_value(const core::json::Json& value);
  static Result<GradientThresholds, core::json::Error> deserialize(std::string_view text);

  friend bool operator==(const GradientThresholds&, const GradientThresholds&) = default;

 private:
  double auto_approve_ = 0;
  double flag_ = 0;
  double hold_ = 0;
  std::optional<double> confidence_threshold_;
};

enum class GradientZone : std::uint8_t { AutoApproved = 0, Flagged, Held, Blocked };
inline constexpr std::array<std::string_view, 4> kGradientZoneNames{"AutoApproved", "Flagged", "Held", "Blocked"};
std::string_view json_name(GradientZone zone);
// `"key":"Flagged"`, for the records that carry a zone.
void write_zone_member(std::string& out, std::string_view key, GradientZone zone);

// Declaration order is the order of a set of dimension names.
enum class DimensionName : std::uint8_t { Financial = 0, Operational, Temporal, DataAccess, Communication };
inline constexpr std::array<std::string_view, 5> kDimensionNames{"financial", "operational", "temporal",
                                                                 "data_access", "communication"};
std::string_view json_name(DimensionName name);
std::optional<DimensionName> match_dimension_name(std::string_view name);
Result<DimensionName, core::json::Error> dimension_name_from_value(const core::json::Json& value);

// One dimension's thresholds inside a plan gradient; no range rule applies at this layer.
struct DimensionGradient {
  double flag_threshold = 0;
  double hold_threshold = 0;

  static constexpr auto json_record() {
    using D = DimensionGradient;
    namespace j = core::json;
    return j::record<D>("DimensionGradient", j::required("flag_threshold", &D::flag_threshold),
                        j::required("hold_threshold", &D::hold_threshold));
  }
  friend bool operator==(const DimensionGradient&, const DimensionGradient&) = default;
};

// Dimension names are free text here; a repeated name keeps its later value.
using DimensionThresholds = std::map<std::string, DimensionGradient, std::less<>>;
void write_dimension_thresholds(std::string& out, const DimensionThresholds& thresholds);
Result<DimensionThresholds, core::json::Error> read_dimension_thresholds(std::string_view text);

}  // namespace verided::vrix

namespace verided::core::json {

template <>
struct EnumNames<vrix::DimensionName> {
  static constexpr auto kNames = vrix::kDimensionNames;
};
template <>
struct EnumNames<vrix::GradientZone> {
  static constexpr auto kNames = vrix::kGradientZoneNames;
};

// Reads the unchecked form, then validates it: a broken rule fails the read with the whole
// "delegation constraint violation: ..." text.
template <>
struct FieldReader<vrix::GradientThresholds> {
  static bool read(Reader& r, vrix::GradientThresholds& out);
};

}  // namespace verided::core::json
