/*
 * Checks the text and hash forms of envelopes and the way several envelopes combine into one. The
 * rendering tests fix layout, number and time formats, because hashes and stored records are built
 * from such text. The hash tests tie the envelope hash to the SHA-256 of its canonical JSON and
 * show which changes alter it. The intersection tests combine constraints one dimension at a time
 * and then as a whole, expecting a result no looser than its inputs along with the names of the
 * allowlists that ended up empty.
 */
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "core/digest.hpp"
#include "dravel/constraint_envelope.hpp"
#include "dravel/intersection.hpp"
#include "dravel/record_json.hpp"
#include "vrix/canonical.hpp"

namespace verided::dravel {
namespace {

TEST(RecordJson, PrettyTextLayoutAndFloatForms) {
  // Adding b before a shows that the printer keeps insertion order instead of sorting keys.
  Json tree = OrderedObject().add("b", Json(Json::Array{Json(true)})).add("a", Json(1)).take();
  EXPECT_EQ(pretty_text(tree), "{\n  \"b\": [\n    true\n  ],\n  \"a\": 1\n}");
  EXPECT_EQ(pretty_text(OrderedObject().add("e", Json(Json::Array{})).add("o", Json(core::json::JsonObject{})).take()),
            "{\n  \"e\": [],\n  \"o\": {}\n}");
  EXPECT_EQ(pretty_text(float_value(1.0)), "1.0");
  // Whole floats keep a decimal point, small ones switch to exponent form, and NaN becomes null
  // because JSON has no number for it.
  EXPECT_EQ(pretty_text(float_value(0.000001)), "1e-6");
  EXPECT_EQ(pretty_text(float_value(std::nan(""))), "null");
  EXPECT_EQ(time_text(core::UtcNanos(std::chrono::seconds(1767323045))), "2026-01-02T03:04:05Z");
  // The fraction is printed in groups of three digits: none for a whole second, 120 for 120
  // milliseconds, and 000000100 for 100 nanoseconds.
  EXPECT_EQ(time_text(core::UtcNanos(std::chrono::seconds(1767323045) + std::chrono::milliseconds(120))),
            "2026-01-02T03:04:05.120Z");
  EXPECT_EQ(time_text(core::UtcNanos(std::chrono::seconds(1767323045) + std::chrono::nanoseconds(100))),
            "2026-01-02T03:04:05.000000100Z");
}

TEST(RecordJson, DigestsAndEscapes) {
  // The order of the ids does not affect the digest, but a repeated id does: two copies of a
  // differ from one.
  EXPECT_EQ(id_set_digest({"b", "a"}), id_set_digest({"a", "b"}));
  EXPECT_EQ(id_set_digest({}), core::sha256_hex(""));
  EXPECT_NE(id_set_digest({"a", "a"}), id_set_digest({"a"}));
  EXPECT_EQ(escape_markdown("a|b#c\\|"), "a\\|b\\#c\\\\|");
  // Each character is escaped once; the ampersand that begins a produced entity is not escaped
  // again.
  EXPECT_EQ(escape_html("<a href=\"x\">&'"), "&lt;a href=&quot;x&quot;&gt;&amp;&#x27;");
}

TEST(EnvelopeHash, HashesTheFiveDimensionsCanonically) {
  ConstraintEnvelope e;
  // The envelope's own tree is in declaration order, so it is sorted before canonicalizing. That
  // is why communication comes first in the expected text although operational leads in the
  // ordinary JSON.
  auto canonical = vrix::canonical::canonicalize(sorted_tree(e.dimensions_tree()));
  ASSERT_TRUE(canonical.has_value());
  EXPECT_EQ(*canonical,
            R"({"communication":{"allowed_channels":null,"blocked_channels":[],"requires_review":false},)"
            R"("data_access":{"blocked_paths":[],"blocked_patterns":[],"read_paths":null,"write_paths":null},)"
            R"("financial":{"budget_tracking":false,"max_cost_per_action":null,"max_cost_per_session":null},)"
            R"("operational":{"allowed_actions":null,"blocked_actions":[]},)"
            R"("temporal":{"allowed_hours":null,"cooldown_minutes":null,"max_session_hours":null}})");
  EXPECT_EQ(e.envelope_hash(), core::sha256_hex(*canonical));

  const std::string base = e.envelope_hash();
  // The signing fields stay out of the hash. Otherwise, filling them in after signing would change
  // the very hash that was signed.
  ConstraintEnvelope signed_copy = e;
  signed_copy.signed_by = "authority";
  signed_copy.signed_at = core::UtcNanos(std::chrono::seconds(5));
  EXPECT_EQ(signed_copy.envelope_hash(), base);

  ConstraintEnvelope nan_limit;
  // NaN is written as null, the same text as an unset limit, so the two hashes agree.
  nan_limit.financial.max_cost_per_session = std::nan("");
  EXPECT_EQ(nan_limit.envelope_hash(), base);

  // The integer 100 and the float 100.0 must hash alike, or the spelling used in the input file
  // would decide whether a signature holds.
  auto from_int = envelope_from_json(
      R"({"operational":{},"data_access":{},"financial":{"max_cost_per_session":100},"temporal":{},"communication":{}})");
  ASSERT_TRUE(from_int.has_value());
  ConstraintEnvelope from_float;
  from_float.financial.max_cost_per_session = 100.0;
  EXPECT_EQ(from_int->envelope_hash(), from_float.envelope_hash());
  EXPECT_NE(from_float.envelope_hash(), base);

  // List order is part of the hash but not of strictness: these two differ in hash, yet each is
  // tighter than the other because they block the same actions.
  ConstraintEnvelope ab, ba;
  ab.operational.blocked_actions = {"a", "b"};
  ba.operational.blocked_actions = {"b", "a"};
  EXPECT_NE(ab.envelope_hash(), ba.envelope_hash());
  EXPECT_TRUE(ab.is_tighter_than(ba));
  EXPECT_TRUE(ba.is_tighter_than(ab));
}

TEST(EnvelopeHash, PrettyTextReadsBack) {
  ConstraintEnvelope e;
  e.temporal.allowed_hours = std::vector<HourWindow>{{9, 17}};
  e.temporal.cooldown_minutes = 30;
  e.signed_at = core::UtcNanos(std::chrono::seconds(1767323045));
  const std::string text = e.to_pretty_json();
  // Every array element gets its own line, even inside a window pair, with two more spaces per
  // level.
  EXPECT_NE(text.find("\"allowed_hours\": [\n      [\n        9,\n        17\n      ]\n    ]"), std::string::npos)
      << text;
  EXPECT_NE(text.find("\"signed_at\": \"2026-01-02T03:04:05Z\""), std::string::npos);
  auto back = envelope_from_json(text);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(*back, e);
}

using Hours = std::optional<std::vector<HourWindow>>;

TEST(EnvelopeIntersection, AllowlistsAndBlockedLists) {
  OperationalConstraints a, b;
  a.allowed_actions = std::vector<std::string>{"read", "write"};
  b.allowed_actions = std::vector<std::string>{"read", "deploy"};
  a.blocked_actions = {"z", "a"};
  b.blocked_actions = {"a", "m"};
  // Allowlists keep only what both sides name, here read. Blocked lists are joined, sorted and
  // stripped of duplicates, so z, a and a, m give a, m, z.
  auto r = OperationalConstraints::intersect(a, b);
  EXPECT_EQ(r.value.allowed_actions, std::vector<std::string>{"read"});
  EXPECT_EQ(r.value.blocked_actions, (std::vector<std::string>{"a", "m", "z"}));
  EXPECT_TRUE(r.restricted.empty());

  // With nothing in common, the result is an empty list, which allows nothing. It must not become
  // an unset one, which would allow everything, and the dimension is reported as fully restricted.
  a.allowed_actions = std::vector<std::string>{"write"};
  b.allowed_actions = std::vector<std::string>{"read"};
  r = OperationalConstraints::intersect(a, b);
  EXPECT_EQ(r.value.allowed_actions, std::vector<std::string>{});
  EXPECT_EQ(r.restricted, std::vector<std::string>{"operational.allowed_actions"});

  // An unset side sets no limit, so the other list passes through, sorted and with its duplicate
  // removed.
  auto one_side = intersect_allowlists(std::nullopt, std::vector<std::string>{"b", "a", "a"});
  EXPECT_EQ(one_side.list, (std::vector<std::string>{"a", "b"}));
  EXPECT_FALSE(one_side.empty);
  EXPECT_FALSE(intersect_allowlists(std::nullopt, std::nullopt).list.has_value());
  // The flag also reports a list that was already empty on input, not only one emptied by the
  // intersection.
  EXPECT_TRUE(intersect_allowlists(std::vector<std::string>{}, std::nullopt).empty);

  DataAccessConstraints d;
  d.read_paths = std::vector<std::string>{};
  d.write_paths = std::vector<std::string>{};
  EXPECT_EQ(DataAccessConstraints::intersect(d, d).restricted,
            (std::vector<std::string>{"data_access.read_paths", "data_access.write_paths"}));
}

TEST(EnvelopeIntersection, TemporalTable) {
  struct Case {
    Hours a, b, want;
    bool restricted;
  };
  // Overlapping windows in one list are merged, so 9 to 12 and 11 to 15 become 9 to 15. Windows
  // that meet at midnight are joined as well: 0 to 6 and 20 to 24 become 20 to 6. Disjoint windows
  // leave an empty list, which is reported as restricted.
  const std::vector<Case> cases = {
      {std::vector<HourWindow>{{9, 17}}, std::vector<HourWindow>{{12, 20}}, std::vector<HourWindow>{{12, 17}}, false},
      {std::vector<HourWindow>{{22, 6}}, std::vector<HourWindow>{{0, 24}}, std::vector<HourWindow>{{22, 6}}, false},
      {std::vector<HourWindow>{{9, 12}}, std::vector<HourWindow>{{14, 18}}, std::vector<HourWindow>{}, true},
      {std::vector<HourWindow>{{9, 12}, {11, 15}}, std::nullopt, std::vector<HourWindow>{{9, 15}}, false},
      {std::vector<HourWindow>{{0, 6}, {20, 24}}, std::nullopt, std::vector<HourWindow>{{20, 6}}, false},
      {std::nullopt, std::nullopt, std::nullopt, false},
  };
  // Each row runs in both argument orders, since the result must not depend on which side comes
  // first.
  for (const Case& c : cases) {
    TemporalConstraints a, b;
    a.allowed_hours = c.a;
    b.allowed_hours = c.b;
    auto ab = TemporalConstraints::intersect(a, b);
    auto ba = TemporalConstraints::intersect(b, a);
    EXPECT_EQ(ab.value.allowed_hours, c.want);
    EXPECT_EQ(ba.value.allowed_hours, c.want);
    EXPECT_EQ(!ab.restricted.empty(), c.restricted);
  }
  struct Limit {
    std::optional<double> a, b, want;
  };
  // The lower limit wins, and a NaN limit is treated as unset: NaN with 6 gives 6, and NaN alone
  // gives no limit.
  for (const Limit& l : {Limit{8.0, 4.0, 4.0}, Limit{8.0, std::nullopt, 8.0}, Limit{std::nan(""), 6.0, 6.0},
                         Limit{std::nan(""), std::nullopt, std::nullopt}}) {
    TemporalConstraints a, b;
    a.max_session_hours = l.a;
    b.max_session_hours = l.b;
    EXPECT_EQ(TemporalConstraints::intersect(a, b).value.max_session_hours, l.want);
  }
  TemporalConstraints a, b;
  // For cooldowns the larger value is the stricter one, so 30 and 10 give 30, the reverse of the
  // other limits.
  a.cooldown_minutes = 30;
  b.cooldown_minutes = 10;
  EXPECT_EQ(TemporalConstraints::intersect(a, b).value.cooldown_minutes, 30u);
  a.cooldown_minutes.reset();
  b.cooldown_minutes = 15;
  EXPECT_EQ(TemporalConstraints::intersect(a, b).value.cooldown_minutes, 15u);
  // The mask holds one bit per hour. All 24 bits set give the single window 0 to 24, and no bits
  // give no windows.
  EXPECT_EQ(hours_to_windows(0xFFFFFFu), (std::vector<HourWindow>{{0, 24}}));
  EXPECT_TRUE(hours_to_windows(0).empty());
}

TEST(EnvelopeIntersection, FoldIsUnsignedTighterAndReportsSorted) {
  ConstraintEnvelope a, b;
  a.signed_by = "x";
  a.operational.allowed_actions = std::vector<std::string>{"write"};
  b.operational.allowed_actions = std::vector<std::string>{"read"};
  // An empty list on one side is enough for the channels to be reported, although the other side
  // sets no limit.
  a.communication.allowed_channels = std::vector<std::string>{};
  a.financial.max_cost_per_action = 10.0;
  b.financial.max_cost_per_action = 5.0;
  b.financial.budget_tracking = true;
  b.communication.requires_review = true;
  auto folded = intersect_constraints(a, {b});
  EXPECT_FALSE(folded.envelope.signed_by.has_value());
  // The names come back in alphabetical order, not in the order in which the envelope declares its
  // dimensions.
  EXPECT_EQ(folded.fully_restricted,
            (std::vector<std::string>{"communication.allowed_channels", "operational.allowed_actions"}));
  EXPECT_EQ(folded.envelope.financial.max_cost_per_action, 5.0);
  EXPECT_TRUE(folded.envelope.financial.budget_tracking);
  EXPECT_TRUE(folded.envelope.is_tighter_than(a));
  EXPECT_TRUE(folded.envelope.is_tighter_than(b));
  EXPECT_EQ(a.intersect(b), b.intersect(a));
  // With nothing to combine, the signer is still dropped. The empty channel list is not reported
  // either, as no intersection took place.
  auto alone = intersect_constraints(a, {});
  EXPECT_FALSE(alone.envelope.signed_by.has_value());
  EXPECT_TRUE(alone.fully_restricted.empty());
}

}  // namespace
}  // namespace verided::dravel
