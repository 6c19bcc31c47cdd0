// Fuzzes the constraint envelope reader (ConstraintEnvelope::deserialize, the envelope's
// stored and exchange form). Any text must be read or refused with a reason, never crash,
// and an envelope that reads:
//  - agrees with the document reader: the text parsed as JSON and read with from_value
//    gives the same envelope; and on any JSON document written back as text (which then
//    repeats no member) the two readers accept and refuse alike;
//  - written compact, indented and as a value, reads back as the same envelope, and its
//    compact writing is a fixed point;
//  - signed with the fixed test key, verifies; written and read back, still verifies; and
//    once its issuer or its version changes, no longer does.
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/json/reader.hpp"
#include "core/json/writer.hpp"
#include "vrix/envelope.hpp"
#include "vrix/keys.hpp"

using namespace verided;
using namespace verided::vrix;
using constraints::ConstraintEnvelope;
namespace json = verided::core::json;

namespace {

// The line of the check that broke is the caller's, named before the abort.
[[noreturn]] void fail(int line = __builtin_LINE()) {
  std::fprintf(stderr, "invariant broken at %s:%d\n", __FILE__, line);
  std::abort();
}

// A fixed key of the fuzz target; it guards nothing.
const KeyPair& test_key() {
  static const KeyPair key = [] {
    std::array<std::uint8_t, 32> seed{};
    for (std::size_t i = 0; i < seed.size(); ++i) seed[i] = static_cast<std::uint8_t>(0x40 + i);
    return KeyPair::from_seed(seed);
  }();
  return key;
}

void check_writings(const ConstraintEnvelope& envelope) {
  const std::string compact = envelope.to_json();
  auto from_compact = ConstraintEnvelope::deserialize(compact);
  if (!from_compact || !(*from_compact == envelope) || from_compact->to_json() != compact) fail();
  auto from_pretty = ConstraintEnvelope::deserialize(envelope.to_json_pretty());
  if (!from_pretty || !(*from_pretty == envelope)) fail();
  auto from_value = ConstraintEnvelope::from_value(envelope.to_value());
  if (!from_value || !(*from_value == envelope)) fail();
}

void check_signature(ConstraintEnvelope envelope) {
  // An envelope the digest refuses (too deep, too large) cannot be signed; that is a refusal.
  if (!envelope.sign(test_key(), std::string("fuzz"))) return;
  const PublicKey key = test_key().public_key();
  if (!envelope.verify_signature(key)) fail();
  auto reread = ConstraintEnvelope::deserialize(envelope.to_json());
  if (!reread || !reread->verify_signature(key)) fail();
  ConstraintEnvelope changed = envelope;
  changed.issuer += "x";
  if (changed.verify_signature(key)) fail();
  changed = envelope;
  changed.version += "x";
  if (changed.verify_signature(key)) fail();
}

void check_agreement(const json::Json& doc) {
  auto by_value = ConstraintEnvelope::from_value(doc);
  auto by_text = ConstraintEnvelope::deserialize(json::to_text(doc));
  if (by_value.has_value() != by_text.has_value()) fail();
  if (by_value && !(*by_value == *by_text)) fail();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto read = ConstraintEnvelope::deserialize(text);
  auto doc = json::parse(text);
  if (!read) {
    if (read.error().to_string().empty()) fail();
    // The document reader sees a parsed document, in which a repeated member has already
    // been settled (the last one wins), while the text reader meets each repetition; on the
    // document written back, which repeats nothing, the two agree.
    if (doc) check_agreement(*doc);
    return 0;
  }
  if (!doc) fail();
  auto valued = ConstraintEnvelope::from_value(*doc);
  if (!valued || !(*valued == *read)) fail();
  check_writings(*read);
  check_signature(*read);
  return 0;
}
