// Fuzzes the readers of the NATS bus: connection strings and event envelopes. Any text must
// be read or refused, never crash. An accepted connection string names one server per
// segment, each "host:port", and never hands on a password holding a NUL. An envelope that
// decodes re-encodes to an envelope that decodes to the same event, and encodes to the same
// text again.
//
// Input: the first byte tells a connection string (low bit set) from an envelope; both
// readers see the rest.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "events/nats/connection_target.hpp"
#include "events/nats/envelope.hpp"

namespace nats = verided::events::nats;

namespace {

[[noreturn]] void fail() { std::abort(); }

void check_connection_string(std::string_view text, bool require_tls) {
  auto target = nats::parse_connection_string(text, require_tls);
  if (!target) return;
  const auto segments = static_cast<std::size_t>(std::count(text.begin(), text.end(), ',')) + 1;
  if (target->servers.size() != segments) fail();
  for (const auto& server : target->servers) {
    const std::size_t colon = server.rfind(':');
    if (colon == std::string::npos || colon == 0 || colon + 1 == server.size()) fail();
  }
  if (require_tls && !target->tls) fail();
  if (target->password && target->password->find('\0') != std::string::npos) fail();
}

void check_envelope(std::string_view text) {
  auto event = nats::decode_domain_event(text);
  if (!event) return;
  const std::string encoded = nats::encode_domain_event(*event);
  auto again = nats::decode_domain_event(encoded);
  if (!again || !(*again == *event)) fail();
  if (nats::encode_domain_event(*again) != encoded) fail();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  if (data[0] & 1) {
    check_connection_string(text, (data[0] & 2) != 0);
  } else {
    check_envelope(text);
  }
  return 0;
}
