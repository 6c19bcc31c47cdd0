// The check a model id must pass before it is spliced into a URL path: 1 to 256 bytes of
// ASCII letters, digits and "-._/:@", no "/"-separated ".." segment. The refusal carries the
// id's length and fingerprint, never the id. Pure; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace verided::pellix::llm {

struct ModelIdRejection {
  enum class Reason : std::uint8_t { Charset, PathTraversal };
  Reason reason = Reason::Charset;
  std::size_t length = 0;
  std::string fingerprint;

  std::string to_string() const;
  friend bool operator==(const ModelIdRejection&, const ModelIdRejection&) = default;
};

// A caller value refused before it is spliced into a URL path (the model id is the one
// such value today); the two names are one type.
using SpliceViolation = ModelIdRejection;

Result<void, ModelIdRejection> validate_model_id(std::string_view model_id);

}  // namespace verided::pellix::llm
