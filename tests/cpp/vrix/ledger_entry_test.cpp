// Ledger entries and exports: the writer's forms and the reader's skipped and refused input.
#include <gtest/gtest.h>

#include "vrix/ledger_entry.hpp"

namespace v = verided::vrix;
namespace json = verided::core::json;

namespace {

// Hashes are written as arrays of numbers, so a count of 32 gives a well-formed one and any other
// count a bad length.
std::string digest_numbers(int count, int value) {
  std::string out = "[";
  for (int i = 0; i < count; ++i) out += (i ? "," : "") + std::to_string(value);
  return out + "]";
}

// The prev text is spliced in raw after the sequence, so it must be empty or whole members ending
// in a comma, and extra must begin with one. The id has no dashes and the time carries an offset,
// so a round trip shows what the writer normalises.
std::string entry_text(std::string_view prev, std::string_view content, std::string_view extra = "") {
  return R"({"entry_id":"0F8FAD5BD9CB469FA16570867728950E","sequence":3,)" + std::string(prev) +
         R"("entry_hash":)" + digest_numbers(32, 7) + R"(,"content":)" + std::string(content) +
         R"(,"timestamp":"2025-01-31T10:00:00.5+02:00")" + std::string(extra) + "}";
}

std::string ledger_error(std::string_view text) {
  auto r = v::LedgerEntry::deserialize(text);
  if (r) return "ok";
  const std::string message = r.error().to_string();
  // Drops the position so that the tests compare only the reason. If there is no position, find()
  // gives npos and substr() keeps the whole message.
  return message.substr(0, message.find(" at line "));
}

}  // namespace

TEST(LedgerEntry, ReadsAndWritesItsOneForm) {
  auto e = v::LedgerEntry::deserialize(entry_text("", R"({"Evidence":{"z":1,"a":[1.5,"x"]}})", R"(,"extra":{"k":1})"));
  ASSERT_TRUE(e.has_value()) << e.error().to_string();
  EXPECT_FALSE(e->prev_entry_hash.has_value());
  std::string out;
  e->write_json(out);
  // The writer gives one form whatever was read: a dashed lower-case id, null for the absent
  // previous hash, sorted payload keys, no unknown member, and UTC time, so 10:00:00.5+02:00
  // becomes 08:00:00.500Z.
  EXPECT_EQ(out, R"({"entry_id":"0f8fad5b-d9cb-469f-a165-70867728950e","sequence":3,"prev_entry_hash":null,)"
                 R"("entry_hash":)" + digest_numbers(32, 7) +
                     R"(,"content":{"Evidence":{"a":[1.5,"x"],"z":1}},"timestamp":"2025-01-31T08:00:00.500Z"})");
  auto back = v::LedgerEntry::deserialize(out);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(*back, *e);

  // A null payload still counts as content, and an explicit null for the previous hash is accepted
  // like a missing one.
  auto null_payload = v::LedgerEntry::deserialize(entry_text(R"("prev_entry_hash":null,)", R"({"PolicyDecision":null})"));
  ASSERT_TRUE(null_payload.has_value());
  EXPECT_EQ(v::variant_name(null_payload->content), "PolicyDecision");

  std::vector<v::LedgerEntry> entries{*e, *null_payload, *e};
  // Sets one previous hash so that the exported list covers both the null and the array form.
  entries[1].prev_entry_hash = e->entry_hash;
  const std::string exported = v::export_entries(entries);
  auto list = v::read_entries(exported);
  ASSERT_TRUE(list.has_value()) << list.error().to_string();
  EXPECT_EQ(*list, entries);
  EXPECT_EQ(v::export_entries({}), "[]");
}

TEST(LedgerEntry, RefusesMalformedEntries) {
  EXPECT_EQ(ledger_error(entry_text("", R"("Evidence")")), "invalid type: unit variant, expected newtype variant");
  EXPECT_EQ(ledger_error(entry_text("", R"({"Audit":1})")),
            "unknown variant `Audit`, expected one of `Evidence`, `TrustBlock`, `PolicyDecision`");
  // A hash as 64 hex digits is refused: only the array form is read.
  EXPECT_EQ(ledger_error(entry_text(R"("prev_entry_hash":")" + std::string(64, 'a') + R"(",)", R"({"Evidence":1})")),
            "invalid type: string \"" + std::string(64, 'a') + "\", expected an array of length 32");
  EXPECT_EQ(ledger_error(entry_text(R"("prev_entry_hash":)" + digest_numbers(31, 1) + ",", R"({"Evidence":1})")),
            "invalid length 31, expected an array of length 32");
  // The template already holds a sequence, so the spliced member makes it appear twice.
  EXPECT_EQ(ledger_error(entry_text(R"("sequence":4,)", R"({"Evidence":1})")), "duplicate field `sequence`");
  EXPECT_EQ(ledger_error(R"({"sequence":1})"), "missing field `entry_id`");
  // An entry may also come as an array of its fields in order. These three are valid as far as
  // they go, so it is the count that fails.
  EXPECT_EQ(ledger_error(R"(["0f8fad5b-d9cb-469f-a165-70867728950e",1,null])"),
            "invalid length 3, expected struct LedgerEntry with 6 elements");
}
