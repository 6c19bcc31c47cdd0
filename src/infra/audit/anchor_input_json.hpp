// Reading the ten input fields of a canonical audit anchor from JSON text: the object form
// (members in any order, unknown members skipped, repeats refused) or the positional form
// (the fields in declaration order, the metadata last and optional). The reader checks form
// only: neither the hash nor the texts are checked, and any metadata value is kept whole
// (objects with their keys in byte order, a repeated key keeping its last value); a
// metadata without a canonical form is refused later, when the pre-image is built.
// Every failure carries the reader's " at line L column C". Stateless; any thread.
#pragma once

#include <string_view>

#include "core/json/error.hpp"
#include "core/json/record.hpp"
#include "core/result.hpp"
#include "infra/audit/canonical_anchor.hpp"

namespace verided::infra {

// Reads one record at the reader's position; false with the reader's error otherwise. A
// null in place of the record is refused like any other non-record value.
bool read_anchor_input(core::json::Reader& r, ConformanceVectorInput& out);
// The whole text as one record, followed by nothing but whitespace.
Result<ConformanceVectorInput, core::json::Error> read_anchor_input(std::string_view json);

}  // namespace verided::infra

namespace verided::core::json {

template <>
struct RecordTraits<::verided::infra::ConformanceVectorInput> {
  static constexpr auto spec() {
    using T = ::verided::infra::ConformanceVectorInput;
    return record<T>("ConformanceVectorInput", required("anchor_id", &T::anchor_id),
                     required("sequence", &T::sequence), required("previous_hash", &T::previous_hash),
                     required("agent_id", &T::agent_id), required("action", &T::action),
                     required("verification_level", &T::verification_level),
                     required("envelope_id", &T::envelope_id), required("result", &T::result),
                     required("timestamp", &T::timestamp), optional("metadata", &T::metadata));
  }
};

}  // namespace verided::core::json
