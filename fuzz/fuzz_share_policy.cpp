// Fuzzes the JSON reader of knowledge-sharing policies (read_share_policy). Any text must be
// read or refused with a reason, never crash, and a policy that reads:
//  - is written to a text that reads back as the same policy and writes the same text again;
//  - written inside the array of policies, is the array's one element, byte for byte;
//  - with a member it knows repeated in front of the text, is refused, as a repeated key
//    always is.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/reader.hpp"
#include "core/json/writer.hpp"
#include "zarn/policy_json.hpp"

using namespace verided;
namespace json = verided::core::json;

namespace {

// The line of the check that broke is the caller's, named before the abort.
[[noreturn]] void fail(int line = __builtin_LINE()) {
  std::fprintf(stderr, "invariant broken at %s:%d\n", __FILE__, line);
  std::abort();
}

// `text` with its first known member written once more before it, or nothing when the text
// is not an object holding one.
std::string repeated_member(std::string_view text, const json::Json& doc) {
  for (const std::string_view key : {"id", "source_unit_address", "target_unit_address", "max_classification", "is_active", "created_by"}) {
    const json::Json* value = doc.find(key);
    if (value == nullptr) continue;
    std::string out = "{";
    json::write_string(out, key);
    out += ":" + json::to_text(*value) + "," + std::string(text.substr(text.find('{') + 1));
    return out;
  }
  return {};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto policy = zarn::read_share_policy(text);
  if (!policy) {
    if (policy.error().to_string().empty()) fail();
    return 0;
  }
  std::string written;
  zarn::write_share_policy(written, *policy);
  auto again = zarn::read_share_policy(written);
  if (!again || !(*again == *policy)) fail();
  std::string rewritten;
  zarn::write_share_policy(rewritten, *again);
  if (rewritten != written) fail();
  if (zarn::share_policies_json({*policy}) != "[" + written + "]") fail();
  // A member the policy does not know is passed over with its numbers checked for their
  // form only; the document reader refuses one beyond a double, and nothing else.
  auto doc = json::parse(text);
  if (!doc) {
    if (doc.error().to_string().find("number out of range") == std::string::npos) fail();
    return 0;
  }
  if (!doc->is_object()) fail();
  if (const std::string repeated = repeated_member(text, *doc); !repeated.empty() && zarn::read_share_policy(repeated))
    fail();
  return 0;
}
