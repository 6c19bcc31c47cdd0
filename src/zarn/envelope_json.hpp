// The JSON forms of the envelopes the governance engine stores: a role envelope (the
// standing constraints of one role address, with who set it, its version, its times and
// its bridge flag) and a task envelope (a per-task narrowing with a mandatory expiry).
// Addresses travel in their segment-list form, instants as RFC 3339 text ending in "Z"
// with a fraction only when it is not zero. Writers emit the keys in declaration order
// without whitespace; readers take one object (or the array of its values), skip unknown
// keys, refuse a repeated one and anything but whitespace after it.
//
// Pure functions; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/json/error.hpp"
#include "core/result.hpp"
#include "governance/addressing.hpp"
#include "governance/envelopes.hpp"
#include "vrix/gradient.hpp"

namespace verided::zarn {

Result<governance::RoleEnvelope, core::json::Error> read_role_envelope(std::string_view json);
Result<governance::TaskEnvelope, core::json::Error> read_task_envelope(std::string_view json);

// A record read for the engine to judge: the envelope's gradient thresholds, when they read
// but break their rules, are kept apart as read (the record then carries none), so that
// the engine refuses them in the place of its threshold check rather than the reader
// refusing them first. Any other fault is the reader's error, as above.
template <class Record>
struct EnvelopeForEngine {
  Record record;
  std::optional<vrix::GradientThresholdsUnchecked> unchecked_thresholds;
};
Result<EnvelopeForEngine<governance::RoleEnvelope>, core::json::Error> read_role_envelope_for_engine(
    std::string_view json);
Result<EnvelopeForEngine<governance::TaskEnvelope>, core::json::Error> read_task_envelope_for_engine(
    std::string_view json);

std::string role_envelope_json(const governance::RoleEnvelope& envelope);
std::string task_envelope_json(const governance::TaskEnvelope& envelope);

// {"segments":[{"node_type":"Department","sequence":1},...]}
void write_address_json(std::string& out, const governance::Address& address);

// {"envelope":{...},"chain":[address,...],"version_hash":[32 numbers],"computed_at":"...Z"}
std::string effective_snapshot_json(const governance::EffectiveEnvelopeSnapshot& snapshot);

}  // namespace verided::zarn
