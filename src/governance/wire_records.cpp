/*
 * Reads address segments from JSON through a plain wire record that AddressSegment::make then
 * checks, and gives expected outcomes their text.
 */
#include "governance/wire_records.hpp"

#include "governance/errors.hpp"

namespace verided::governance {

namespace wire_records_ops {

struct SegmentWire {
  NodeType node_type = NodeType::Role;
  std::uint32_t sequence = 0;
  static constexpr auto json_record() {
    namespace j = core::json;
    return j::record<SegmentWire>("AddressSegmentWire", j::required("node_type", &SegmentWire::node_type),
                                  j::required("sequence", &SegmentWire::sequence));
  }
};

}  // namespace wire_records_ops

std::string_view expected_outcome_name(ExpectedOutcome outcome) {
  return kExpectedOutcomeNames[static_cast<std::uint8_t>(outcome) % kExpectedOutcomeNames.size()].name;
}

}  // namespace verided::governance

namespace verided::core::json {

bool FieldReader<::verided::governance::AddressSegment>::read(Reader& r, ::verided::governance::AddressSegment& out) {
  using namespace ::verided::governance;
  wire_records_ops::SegmentWire wire;
  if (!read_field(r, wire)) return false;
  auto segment = AddressSegment::make(wire.node_type, wire.sequence);
  // The rules for a valid pair of type and sequence lie in make, not in the wire record. Its error
  // text becomes the reader's failure, and `out` stays untouched unless the whole segment passes.
  if (!segment) return r.fail_here(segment.error().message());
  out = *segment;
  return true;
}

}  // namespace verided::core::json
