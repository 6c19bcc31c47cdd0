// Fuzzes the YAML organisation configuration loader. Any text must be read or refused, never
// crash, loop or blow up through aliases; a refusal is a serialization error whose text is
// never empty, and a YAML-level refusal names the line and column where it happened unless
// it is one of the positionless failures (budgets, end of input, a second document) or
// concerns the document's root (its type or a missing top-level field). An accepted
// configuration holds only what the loader checks (known clearance levels and vetting
// states, envelope addresses that parse), reads the same when loaded again, and is refused
// once a second document follows it.
//
// The same bytes go to the envelope JSON codec: a role or task envelope that reads writes
// back to text that reads as the same envelope and writes the same text again, and the
// document with its role address repeated in front is refused, as a repeated key always is.
// Wrapped in more levels of nesting than any bound allows, the text is refused by both
// readers with an error, whatever it holds.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "core/case_mapping.hpp"
#include "core/json/reader.hpp"
#include "core/json/writer.hpp"
#include "governance/addressing.hpp"
#include "governance/enums.hpp"
#include "zarn/envelope_json.hpp"
#include "zarn/org_config.hpp"

namespace {

// The line of the check that broke is the caller's, named before the abort.
[[noreturn]] void fail(int line = __builtin_LINE()) {
  std::fprintf(stderr, "invariant broken at %s:%d\n", __FILE__, line);
  std::abort();
}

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

// " line N column M", as the YAML reader and parser place their failures.
bool names_a_place(std::string_view message) {
  for (std::size_t at = message.find("line "); at != std::string_view::npos; at = message.find("line ", at + 1)) {
    std::size_t i = at + 5;
    const std::size_t digits = i;
    while (i < message.size() && message[i] >= '0' && message[i] <= '9') ++i;
    if (i == digits || message.substr(i, 8) != " column ") continue;
    i += 8;
    if (i < message.size() && message[i] >= '0' && message[i] <= '9') return true;
  }
  return false;
}

// The failures that have no place: the reader's budgets and end of input, a second
// document, and those of the root mapping and its keys (a message without a path in front;
// the root, and a key at byte 0, sit at the very start of the document). A failure below
// the root carries its path ("org.teams[0]: ...") and must carry its place too.
bool may_be_unplaced(std::string_view message) {
  for (const std::string_view bare : {"EOF while parsing a value", "repetition limit exceeded", "recursion limit exceeded",
                                      "deserializing from YAML containing more than one document is not supported"}) {
    if (message == bare) return true;
  }
  for (const std::string_view root : {"invalid type: ", "missing field `", "duplicate field `", "invalid length ",
                                      "invalid value: ", "unknown variant `", "unknown field `"}) {
    if (message.starts_with(root)) return true;
  }
  return false;
}

void check_refusal(const std::string& message) {
  constexpr std::string_view kSerialization = "serialization error: ";
  constexpr std::string_view kYaml = "YAML parse error: ";
  if (!message.starts_with(kSerialization) || message.size() <= kSerialization.size()) fail();
  const std::string_view text = std::string_view(message).substr(kSerialization.size());
  if (!text.starts_with(kYaml)) return;  // an entry check's message, which names the entry
  const std::string_view yaml = text.substr(kYaml.size());
  if (yaml.empty() || (!names_a_place(yaml) && !may_be_unplaced(yaml))) {
    std::fprintf(stderr, "refusal without a place: %s\n", message.c_str());
    fail();
  }
}

void check_accepted(std::string_view text, const verided::zarn::YamlOrgConfig& config) {
  for (const auto& entry : config.clearances) {
    if (!verided::governance::parse_classification_level(entry.max_clearance)) fail();
    const std::string status = verided::core::case_mapping::lower_case(entry.vetting_status);
    if (status != "pending" && status != "active" && status != "suspended" && status != "expired" && status != "revoked")
      fail();
  }
  for (const auto& entry : config.envelopes) {
    if (!verided::governance::Address::parse(entry.role_address) || !verided::governance::Address::parse(entry.set_by))
      fail();
  }
  auto again = verided::zarn::load_org_config_yaml(text);
  if (!again || !(again->org == config.org) || again->bridges != config.bridges || again->ksps != config.ksps ||
      again->clearances.size() != config.clearances.size() || again->envelopes.size() != config.envelopes.size())
    fail();
  auto two = verided::zarn::load_org_config_yaml(std::string(text) + "\n---\norg: {}\n");
  if (two) fail();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  check_envelope(text, verided::zarn::read_role_envelope, verided::zarn::role_envelope_json);
  check_envelope(text, verided::zarn::read_task_envelope, verided::zarn::task_envelope_json);
  check_depth_bounds(text);
  auto loaded = verided::zarn::load_org_config_yaml(text);
  if (loaded) check_accepted(text, *loaded);
  else check_refusal(loaded.error().message());
  return 0;
}
