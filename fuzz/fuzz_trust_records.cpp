// Fuzzes the readers of trust records: canonical JSON, delegation records, trust blocks,
// genesis blocks, ledger exports and the project trust store's anchor and delegate files.
// The first byte picks the reader; the rest is the document. Anything must
// be read or refused, never crash. The canonical form of what reads is a fixed point (read
// back and canonicalised again it gives the same bytes), and a record reads back from its
// own writing as the same record. A delegation or a trust block that verifies under the
// fixed test key stops verifying once one of its signed members changes, and an accepted
// delegation signature is the one the key makes (Ed25519 is deterministic, so no second
// signature of the same bytes may pass). A ledger entry whose hash checks no longer checks
// once its number or content changes.
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/json/reader.hpp"
#include "core/json/writer.hpp"
#include "dravel/anchors.hpp"
#include "dravel/delegation.hpp"
#include "dravel/record_json.hpp"
#include "vrix/canonical.hpp"
#include "vrix/chain.hpp"
#include "vrix/chain_records.hpp"
#include "vrix/delegation.hpp"
#include "vrix/keys.hpp"
#include "vrix/ledger.hpp"
#include "vrix/ledger_entry.hpp"

using namespace verided;
using namespace verided::vrix;
namespace json = verided::core::json;

namespace {

[[noreturn]] void fail() { std::abort(); }

// The fixed test key the committed seeds are signed with (seed bytes 0x01..0x20); it guards
// nothing outside these seeds.
const KeyPair& test_key() {
  static const KeyPair key = [] {
    std::array<std::uint8_t, 32> seed{};
    for (std::size_t i = 0; i < seed.size(); ++i) seed[i] = static_cast<std::uint8_t>(i + 1);
    return KeyPair::from_seed(seed);
  }();
  return key;
}

// The canonical bytes of `value`, which must read back and canonicalise to themselves.
void check_canonical_fixed_point(const json::Json& value) {
  auto first = canonical::canonicalize(value);
  if (!first) return;
  auto reread = json::parse(*first);
  if (!reread) fail();
  auto second = canonical::canonicalize(*reread);
  if (!second || *second != *first) fail();
}

void check_canonical_json(std::string_view text) {
  auto doc = json::parse(text);
  if (!doc) return;
  check_canonical_fixed_point(*doc);
  (void)canonical::check_digest_limits(*doc);
  const json::Json sorted = dravel::sorted_tree(*doc);
  if (!(dravel::sorted_tree(sorted) == sorted)) fail();
  if (dravel::canonical_hash_hex(sorted) != dravel::canonical_hash_hex(*doc)) fail();
}

void check_delegation(std::string_view text) {
  using delegation::DelegationRecord;
  auto doc = json::parse(text);
  if (!doc) return;
  auto record = DelegationRecord::from_value(*doc);
  if (!record) return;
  const json::Json value = record->to_value();
  check_canonical_fixed_point(value);
  auto from_value = DelegationRecord::from_value(value);
  if (!from_value || !(*from_value == *record)) fail();
  std::string written;
  record->write_json(written);
  auto from_text = json::parse(written);
  if (!from_text) fail();
  auto reread = DelegationRecord::from_value(*from_text);
  if (!reread || !(*reread == *record)) fail();

  const PublicKey& key = test_key().public_key();
  if (!record->verify_signature(key)) return;
  auto preimage = record->signing_preimage();
  if (!preimage || keys::sign_message(test_key(), *preimage) != record->signature) fail();
  DelegationRecord changed = *record;
  changed.delegate += "x";
  if (changed.verify_signature(key)) fail();
  changed = *record;
  changed.created_at += std::chrono::nanoseconds(1);
  if (changed.verify_signature(key)) fail();
}

void check_trust_block(std::string_view text) {
  auto read = TrustBlock::deserialize(text);
  if (!read) return;
  check_canonical_fixed_point(read->to_value());
  std::string written;
  read->write_json(written);
  auto reread = TrustBlock::deserialize(written);
  if (!reread || !(*reread == *read)) fail();

  const PublicKey& key = test_key().public_key();
  if (!block::verify(*read, key)) return;
  TrustBlock changed = *read;
  changed.agent_id += "x";
  if (block::verify(changed, key)) fail();
  changed = *read;
  changed.issued_by += "x";
  if (block::verify(changed, key)) fail();
}

void check_genesis(std::string_view text) {
  auto read = chain::GenesisBlock::deserialize(text);
  if (!read) return;
  check_canonical_fixed_point(read->to_value());
  std::string written;
  read->write_json(written);
  auto reread = chain::GenesisBlock::deserialize(written);
  if (!reread || !(*reread == *read)) fail();
}

// A store file read, written as the store writes it and read again gives the same tree and
// digest. Store trees keep their members in writing order, so they are canonicalised sorted,
// as the store's own digest does.
template <class Record>
void check_store_file(std::string_view text) {
  auto read = dravel::parse_record<Record>(text);
  if (!read) return;
  const json::Json tree = read->to_tree();
  check_canonical_fixed_point(dravel::sorted_tree(tree));
  auto reread = dravel::parse_record<Record>(dravel::pretty_text(tree));
  if (!reread || !(reread->to_tree() == tree)) fail();
  if (dravel::canonical_hash_hex(reread->to_tree()) != dravel::canonical_hash_hex(tree)) fail();
}

void check_ledger(std::string_view text) {
  auto entries = read_entries(text);
  if (!entries) return;
  const std::string exported = export_entries(*entries);
  auto reread = read_entries(exported);
  if (!reread || !(*reread == *entries)) fail();
  if (export_entries(*reread) != exported) fail();
  for (const LedgerEntry& entry : *entries) {
    auto hash = ledger_entry_hash(entry);
    if (!hash || *hash != entry.entry_hash) continue;
    LedgerEntry changed = entry;
    ++changed.sequence;
    auto other = ledger_entry_hash(changed);
    if (other && *other == entry.entry_hash) fail();
    changed = entry;
    changed.content = LedgerEvidence{json::Json(std::string("changed"))};
    other = ledger_entry_hash(changed);
    if (other && *other == entry.entry_hash && !(changed.content == entry.content)) fail();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  switch (data[0] % 7) {
    case 0: check_canonical_json(text); break;
    case 1: check_delegation(text); break;
    case 2: check_trust_block(text); break;
    case 3: check_ledger(text); break;
    case 4: check_genesis(text); break;
    case 5: check_store_file<dravel::AnchorRecord>(text); break;
    default: check_store_file<dravel::Delegate>(text); break;
  }
  return 0;
}
