// Hyper-parameters as they cross the estimator contract: ParamValue (one value of five
// kinds), ParamMap (ordered by the bytes of the key), and the readers that every family's
// with_params uses to take a key out of a map. Plain values; safe to share read-only.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>

#include "core/result.hpp"
#include "ml/core/ml_error.hpp"

namespace verided::ml::core {

// The absent value of an optional setting ("max_depth" without a limit).
struct ParamNone {
  bool operator==(const ParamNone&) const = default;
};

// Alternatives in tag order: Bool, Int, Float, Str, None.
using ParamValue = std::variant<bool, std::int64_t, double, std::string, ParamNone>;
// std::less on std::string compares bytes as unsigned values: "max_depth" < "min_samples_split".
using ParamMap = std::map<std::string, ParamValue, std::less<>>;

// "Bool", "Int", "Float", "Str" or "None".
std::string_view param_kind_name(const ParamValue& value);

// The readers of with_params. Each looks `key` up; a missing key leaves the field as it is.
// A value of the field's kind replaces it; an Int is taken for a Float field (a grid of
// integral alphas means those alphas). Any other kind fails with InvalidParameter for the
// key, reason "expected Float, got Str" (the field's kind, then the value's). Values are not
// range-checked: fit does that.
Result<void, MlError> read_param(const ParamMap& map, std::string_view key, double& field);
Result<void, MlError> read_param(const ParamMap& map, std::string_view key, std::int64_t& field);
Result<void, MlError> read_param(const ParamMap& map, std::string_view key, bool& field);
Result<void, MlError> read_param(const ParamMap& map, std::string_view key, std::string& field);
// An optional count: Int sets it, None clears it ("expected Int or None, got Float").
Result<void, MlError> read_param(const ParamMap& map, std::string_view key,
                                 std::optional<std::int64_t>& field);
// An optional seed: a non-negative Int sets it, None clears it ("expected Int or None, got
// Float"; a negative Int is refused as out of range).
Result<void, MlError> read_param(const ParamMap& map, std::string_view key,
                                 std::optional<std::uint64_t>& field);
// An optional count or seed as a map value: Int, or None when unset.
ParamValue optional_param(const std::optional<std::int64_t>& value);
ParamValue optional_param(const std::optional<std::uint64_t>& value);
// An optional float: Float (or Int) sets it, None clears it ("expected Float or None, got Str").
Result<void, MlError> read_param(const ParamMap& map, std::string_view key,
                                 std::optional<double>& field);

// True for the readers' refusal of a value of the wrong kind (InvalidParameter, reason
// "expected Float, got Str"): the caller gave a value of another type, not a bad value.
bool is_param_kind_error(const MlError& error);

// Every key the readers above look up on the calling thread while a trace is alive (the
// innermost of nested traces records). Every family's with_params reads its keys through
// them, so a trace around with_params names the keys that estimator takes.
using ParamKeys = std::set<std::string, std::less<>>;
class ParamKeyTrace {
 public:
  ParamKeyTrace();
  ~ParamKeyTrace();
  ParamKeyTrace(const ParamKeyTrace&) = delete;
  ParamKeyTrace& operator=(const ParamKeyTrace&) = delete;
  const ParamKeys& keys() const { return keys_; }

 private:
  friend void note_param_key(std::string_view key);
  ParamKeys keys_;
  ParamKeyTrace* outer_;
};

}  // namespace verided::ml::core
