/*
 * Both overloads delegate to the generic JSON record reader, driven by the header's `RecordTraits`
 * specialisation for field names and order.
 */
#include "infra/audit/anchor_input_json.hpp"

namespace verided::infra {

bool read_anchor_input(core::json::Reader& r, ConformanceVectorInput& out) { return core::json::read_field(r, out); }

Result<ConformanceVectorInput, core::json::Error> read_anchor_input(std::string_view json) {
  return core::json::read<ConformanceVectorInput>(json);
}

}  // namespace verided::infra
