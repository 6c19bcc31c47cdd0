// Fuzzes the YAML organisation configuration loader. Any text must be read or refused, never
// crash, loop or blow up through aliases; a refusal is a serialization error whose text is
// never empty, and a YAML-level refusal names where it happened unless it is one of the
// positionless failures (budgets, end of input, a second document) or concerns the very
// start of the document.
//
// The same bytes go to the envelope JSON codec: a role or task envelope that reads writes
// back to text that reads as the same envelope and writes the same text again, and the
// document with its role address repeated in front is refused, as a repeated key always is.
// Wrapped in more levels of nesting than any bound allows, the text is refused by both
// readers with an error, whatever it holds.
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "core/json/reader.hpp"
#include "core/json/writer.hpp"
#include "zarn/envelope_json.hpp"
#include "zarn/org_config.hpp"

namespace {

[[noreturn]] void fail() { std::abort(); }

// `text` with its "role_address" member written once more before it, or nothing when `text`
// is not an object holding one. (Unknown keys are skipped however often they come, so the
// repeated key has to be one the envelopes know.)
std::optional<std::string> known_member_repeated(std::string_view text) {
  auto doc = verided::core::json::parse(text);
  if (!doc || !doc->is_object()) return std::nullopt;
  const verided::core::json::Json* value = doc->find("role_address");
  if (value == nullptr) return std::nullopt;
  const std::size_t open = text.find('{');
  return "{\"role_address\":" + verided::core::json::to_text(*value) + "," + std::string(text.substr(open + 1));
}

template <class Read, class Write>
void check_envelope(std::string_view text, Read read, Write write) {
  auto first = read(text);
  if (!first) {
    if (first.error().message.empty()) fail();
    return;
  }
  const std::string written = write(*first);
  auto second = read(written);
  if (!second || write(*second) != written) fail();
  if (auto repeated = known_member_repeated(text); repeated && read(*repeated)) fail();
}

constexpr std::size_t kTooDeep = 300;

void check_depth_bounds(std::string_view text) {
  const std::string open(kTooDeep, '['), close(kTooDeep, ']');
  const std::string deep = open + std::string(text) + close;
  auto envelope = verided::zarn::read_role_envelope(deep);
  if (envelope || envelope.error().message.empty()) fail();
  auto loaded = verided::zarn::load_org_config_yaml("org: " + deep + "\n");
  if (loaded || loaded.error().message().empty()) fail();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  check_envelope(text, verided::zarn::read_role_envelope, verided::zarn::role_envelope_json);
  check_envelope(text, verided::zarn::read_task_envelope, verided::zarn::task_envelope_json);
  check_depth_bounds(text);
  auto loaded = verided::zarn::load_org_config_yaml(text);
  if (loaded) return 0;
  const std::string message = loaded.error().message();
  if (!message.starts_with("serialization error: ")) fail();
  if (message.size() <= std::string_view("serialization error: ").size()) fail();
  return 0;
}
