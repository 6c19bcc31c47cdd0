/*
 * Turns a ModelArtifact into a Json value and back, reporting a failed decode as a text. Decoding
 * goes through ArtifactFields, which resolves an object or an array into one pointer per field, so
 * the later steps address fields by index alone. Presence is checked before a record's values are
 * converted, and conversion then runs in declaration order and stops at the first failure. The
 * field pointers refer into the caller's Json, which has to stay alive and unchanged until the
 * decode returns.
 */
#include "ml/core/model_artifact_json.hpp"

#include <fmt/format.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

namespace verided::ml::core {

namespace {

using ::verided::core::json::Json;
using ::verided::core::json::JsonObject;
using ArtifactDecode = Result<void, std::string>;

// Int and UInt are both worded as integer, so a message doesn't show which of the two kinds held
// the number.
std::string artifact_json_kind(const Json& v) {
  switch (v.kind()) {
    case Json::Kind::Null: return "null";
    case Json::Kind::Bool: return fmt::format("boolean `{}`", v.as_bool());
    case Json::Kind::Int: return fmt::format("integer `{}`", v.as_int());
    case Json::Kind::UInt: return fmt::format("integer `{}`", v.as_uint());
    case Json::Kind::Float: return fmt::format("floating point `{}`", v.as_float());
    case Json::Kind::String: return fmt::format("string \"{}\"", v.as_string());
    case Json::Kind::Array: return "sequence";
    case Json::Kind::Object: return "map";
  }
  // Reached only when kind() holds none of the listed enumerators.
  return "value";
}

std::unexpected<std::string> artifact_json_invalid(const Json& v, std::string_view expected) {
  return std::unexpected(fmt::format("invalid type: {}, expected {}", artifact_json_kind(v), expected));
}

// A non-negative integer no larger than `max`; floats are refused even when integral.
Result<std::uint64_t, std::string> artifact_json_unsigned(const Json& v, std::uint64_t max, std::string_view expected) {
  // Json keeps integers in two kinds, so both are tried. A negative one leaves n empty and is
  // refused as a type, while one that is too large is refused as a value. With max 255, -1 gives
  // "invalid type: integer `-1`, expected u8" and 256 gives "invalid value: integer `256`,
  // expected u8".
  std::optional<std::uint64_t> n;
  if (const auto* i = v.if_int(); i && *i >= 0) n = static_cast<std::uint64_t>(*i);
  if (const auto* u = v.if_uint()) n = *u;
  if (!n) return artifact_json_invalid(v, expected);
  if (*n > max) return std::unexpected(fmt::format("invalid value: integer `{}`, expected {}", *n, expected));
  return *n;
}

// Applies no range or sign limit, unlike artifact_json_unsigned; the value only has to satisfy
// is_number.
Result<double, std::string> artifact_json_number(const Json& v) {
  if (!v.is_number()) return artifact_json_invalid(v, "f64");
  return v.as_number();
}

// Null and an empty array stay distinct: null succeeds with no list, [] succeeds with a list of no
// elements. The first element that `element` refuses ends the read with its error, and the items
// converted so far are dropped.
template <class T, class F>
Result<std::optional<std::vector<T>>, std::string> artifact_json_optional_list(const Json& v, F&& element) {
  if (v.is_null()) return std::optional<std::vector<T>>{};
  const auto* items = v.if_array();
  if (!items) return artifact_json_invalid(v, "a sequence");
  std::vector<T> out;
  out.reserve(items->size());
  for (const auto& item : *items) {
    auto one = element(item);
    if (!one) return std::unexpected(one.error());
    out.push_back(std::move(*one));
  }
  return std::optional<std::vector<T>>(std::move(out));
}

Result<std::string, std::string> artifact_json_text(const Json& v) {
  if (const auto* s = v.if_string()) return *s;
  return artifact_json_invalid(v, "a string");
}

// The fields of one record, by name or by position, with the names in declaration order.
class ArtifactFields {
 public:
  // Fills values_ in the order of `names`, whichever shape the input has. An object may lack
  // names, which leaves null pointers for the caller to check. An array must have exactly one item
  // per name, so an optional field is given there as null and not left off: five items for the
  // metadata fail with "invalid length 5, expected struct TrainingMetadata with 6 elements".
  static Result<ArtifactFields, std::string> read(const Json& v, std::span<const std::string_view> names,
                                                  std::string_view record) {
    ArtifactFields fields;
    fields.values_.resize(names.size(), nullptr);
    if (const auto* object = v.if_object()) {
      for (std::size_t i = 0; i < names.size(); ++i) fields.values_[i] = object->find(names[i]);
      return fields;
    }
    if (const auto* items = v.if_array()) {
      if (items->size() != names.size()) {
        return std::unexpected(fmt::format("invalid length {}, expected struct {} with {} elements", items->size(),
                                           record, names.size()));
      }
      for (std::size_t i = 0; i < names.size(); ++i) fields.values_[i] = &(*items)[i];
      return fields;
    }
    return artifact_json_invalid(v, fmt::format("struct {}", record));
  }
  // Null means the key was absent; a key present with a JSON null gives a pointer to that null
  // value. The index isn't checked and must be below the number of names passed to read.
  const Json* at(std::size_t i) const { return values_[i]; }

 private:
  std::vector<const Json*> values_;
};

// The order is part of the format: it fixes the positions in the array form and the indices passed
// to at() in artifact_from_json.
constexpr std::string_view kArtifactFieldNames[] = {"algorithm_name", "version", "metadata", "model_bytes"};
// The three required fields have to come first, because artifact_json_required checks a leading
// run of names. Moving an entry also means changing the at() indices in metadata_from_json.
constexpr std::string_view kMetadataFieldNames[] = {"n_samples",          "n_features",          "fit_time_secs",
                                                    "n_iterations",       "feature_importances", "feature_names"};

// The first required field that is absent, in declaration order.
ArtifactDecode artifact_json_required(const ArtifactFields& fields, std::span<const std::string_view> names,
                                      std::size_t required) {
  // Absence alone is tested here. A required field given as null passes and is refused later by
  // its own reader, for example "invalid type: null, expected u64".
  for (std::size_t i = 0; i < required; ++i) {
    if (fields.at(i) == nullptr) return std::unexpected(fmt::format("missing field `{}`", names[i]));
  }
  return {};
}

Result<TrainingMetadata, std::string> metadata_from_json(const Json& v) {
  auto fields = ArtifactFields::read(v, kMetadataFieldNames, "TrainingMetadata");
  if (!fields) return std::unexpected(fields.error());
  // Once this passes, at(0) to at(2) can be dereferenced; indices 3 to 5 may still be null
  // pointers.
  if (auto present = artifact_json_required(*fields, kMetadataFieldNames, 3); !present) {
    return std::unexpected(present.error());
  }
  constexpr auto kU64 = std::numeric_limits<std::uint64_t>::max();
  TrainingMetadata m;
  auto n_samples = artifact_json_unsigned(*fields->at(0), kU64, "u64");
  if (!n_samples) return std::unexpected(n_samples.error());
  m.n_samples = *n_samples;
  auto n_features = artifact_json_unsigned(*fields->at(1), kU64, "u64");
  if (!n_features) return std::unexpected(n_features.error());
  m.n_features = *n_features;
  auto fit_time = artifact_json_number(*fields->at(2));
  if (!fit_time) return std::unexpected(fit_time.error());
  m.fit_time_secs = *fit_time;
  // An absent key and an explicit null both leave n_iterations empty.
  if (const Json* it = fields->at(3); it && !it->is_null()) {
    auto n = artifact_json_unsigned(*it, kU64, "u64");
    if (!n) return std::unexpected(n.error());
    m.n_iterations = *n;
  }
  // Only absence needs a test here, since artifact_json_optional_list turns a JSON null into an
  // empty optional itself.
  if (const Json* fi = fields->at(4)) {
    auto list = artifact_json_optional_list<double>(*fi, artifact_json_number);
    if (!list) return std::unexpected(list.error());
    m.feature_importances = std::move(*list);
  }
  if (const Json* fn = fields->at(5)) {
    auto list = artifact_json_optional_list<std::string>(*fn, artifact_json_text);
    if (!list) return std::unexpected(list.error());
    m.feature_names = std::move(*list);
  }
  return m;
}

// Unlike the metadata lists, null is refused here: an empty model has to be written as [].
Result<std::vector<std::uint8_t>, std::string> model_bytes_from_json(const Json& v) {
  const auto* items = v.if_array();
  if (!items) return artifact_json_invalid(v, "a sequence");
  std::vector<std::uint8_t> out;
  out.reserve(items->size());
  for (const auto& item : *items) {
    // The bound of 255 makes the narrowing cast below lossless.
    auto byte = artifact_json_unsigned(item, 255, "u8");
    if (!byte) return std::unexpected(byte.error());
    out.push_back(static_cast<std::uint8_t>(*byte));
  }
  return out;
}

// Optionals that are not set are written as null instead of being left out, so the object has all
// six keys and metadata_from_json reads the nulls back as empty.
Json metadata_to_json(const TrainingMetadata& m) {
  Json importances = nullptr;
  if (m.feature_importances) {
    Json::Array values(m.feature_importances->begin(), m.feature_importances->end());
    importances = Json(std::move(values));
  }
  Json names = nullptr;
  if (m.feature_names) {
    Json::Array values(m.feature_names->begin(), m.feature_names->end());
    names = Json(std::move(values));
  }
  Json iterations = m.n_iterations ? Json(*m.n_iterations) : Json(nullptr);
  // The keys are listed in ascending byte order, not declaration order; a new key belongs at its
  // sorted place.
  return Json(JsonObject{{"feature_importances", std::move(importances)},
                         {"feature_names", std::move(names)},
                         {"fit_time_secs", m.fit_time_secs},
                         {"n_features", m.n_features},
                         {"n_iterations", std::move(iterations)},
                         {"n_samples", m.n_samples}});
}

}  // namespace

// Bytes go out as signed integers and the version as an unsigned one; artifact_json_unsigned
// accepts both kinds, so artifact_from_json can read the result back.
Json artifact_to_json(const ModelArtifact& artifact) {
  Json::Array bytes;
  bytes.reserve(artifact.model_bytes.size());
  for (std::uint8_t b : artifact.model_bytes) bytes.emplace_back(static_cast<std::int64_t>(b));
  return Json(JsonObject{{"algorithm_name", artifact.algorithm_name},
                         {"metadata", metadata_to_json(artifact.metadata)},
                         {"model_bytes", Json(std::move(bytes))},
                         {"version", static_cast<std::uint64_t>(artifact.version)}});
}

// The order of the steps decides which error is reported. A missing top-level field wins over a
// badly typed one, but a field missing inside the metadata shows up only after the name and
// version were converted. On failure the partly filled artifact is discarded.
Result<ModelArtifact, std::string> artifact_from_json(const Json& value) {
  auto fields = ArtifactFields::read(value, kArtifactFieldNames, "ModelArtifact");
  if (!fields) return std::unexpected(fields.error());
  // All four fields are required, so every at() below can be dereferenced.
  if (auto present = artifact_json_required(*fields, kArtifactFieldNames, 4); !present) {
    return std::unexpected(present.error());
  }
  ModelArtifact artifact;
  auto name = artifact_json_text(*fields->at(0));
  if (!name) return std::unexpected(name.error());
  artifact.algorithm_name = std::move(*name);
  // The bound makes the cast to 32 bits lossless: 4294967295 is accepted, 4294967296 is an invalid
  // value.
  auto version = artifact_json_unsigned(*fields->at(1), std::numeric_limits<std::uint32_t>::max(), "u32");
  if (!version) return std::unexpected(version.error());
  artifact.version = static_cast<std::uint32_t>(*version);
  auto metadata = metadata_from_json(*fields->at(2));
  if (!metadata) return std::unexpected(metadata.error());
  artifact.metadata = std::move(*metadata);
  auto bytes = model_bytes_from_json(*fields->at(3));
  if (!bytes) return std::unexpected(bytes.error());
  artifact.model_bytes = std::move(*bytes);
  return artifact;
}

}  // namespace verided::ml::core
