// The dict/JSON form of a ModelArtifact, as callers outside C++ hand artefacts over: an
// object (keys in any order, unknown keys ignored) or an array of the fields in declaration
// order, for the artefact and for its metadata alike. Encoding gives objects only.
#pragma once

#include <string>

#include "core/json/json.hpp"
#include "core/result.hpp"
#include "ml/core/model_artifact.hpp"

namespace verided::ml::core {

// Objects with keys in ascending byte order; model_bytes as one integer per byte.
::verided::core::json::Json artifact_to_json(const ModelArtifact& artifact);

// The decoder's description on failure, e.g. "missing field `algorithm_name`": missing
// fields are reported in declaration order after every present key was read.
Result<ModelArtifact, std::string> artifact_from_json(const ::verided::core::json::Json& value);

}  // namespace verided::ml::core
