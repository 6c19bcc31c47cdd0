#include "infra/metering/metering.hpp"

#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <atomic>
#include <thread>

#include "support/sql_test_support.hpp"
#include "infra/metering/metering_attest.hpp"
#include "vrix/keys.hpp"
#include "infra/metering/metering_sql.hpp"
#include "core/time.hpp"

namespace verided::infra::metering {
namespace {

using async::testing::run_task;

Timestamp at(std::string_view text) { return core::parse_rfc3339(text).value(); }

UsageEvent event(std::string id, std::int64_t quantity = 1500, TextMap metadata = {}) {
  return UsageEvent::make("tenant-acme", std::move(id), "llm.tokens", quantity, "tokens", at("2026-01-15T10:30:00Z"),
                          std::move(metadata))
      .value();
}

std::string sha256_hex(std::string_view text) {
  unsigned char d[32];
  unsigned int n = 0;
  EVP_Digest(text.data(), text.size(), d, &n, EVP_sha256(), nullptr);
  return verided::vrix::keys::to_hex(std::string_view(reinterpret_cast<const char*>(d), n));
}

TEST(MeteringKeys, PreImagesAreFixed) {
  const std::string zeros(64, '0');
  const std::string expected = "tenant-acme:0:" + zeros +
                               ":verided-metering:llm.tokens:USAGE_EVENT:evt-1:1500:tokens:"
                               "2026-01-15T10:30:00.000000+00:00";
  EXPECT_EQ(infra::metering::canonical_idempotency_key(event("evt-1")), sha256_hex(expected));
  EXPECT_EQ(infra::metering::canonical_idempotency_key(event("evt-1", -5)),
            sha256_hex("tenant-acme:0:" + zeros +
                       ":verided-metering:llm.tokens:USAGE_EVENT:evt-1:-5:tokens:2026-01-15T10:30:00.000000+00:00"));
  EXPECT_EQ(infra::metering::canonical_idempotency_key(event("evt-1", 1500, {{"b", "2"}, {"a", "1"}})),
            sha256_hex(expected + ":{\"a\":\"1\",\"b\":\"2\"}"));
  // Below the microsecond the key does not change; non-ASCII is escaped as UTF-16 units.
  auto fine = event("evt-1");
  fine.timestamp += std::chrono::nanoseconds(999);
  EXPECT_EQ(infra::metering::canonical_idempotency_key(fine), infra::metering::canonical_idempotency_key(event("evt-1")));
  EXPECT_EQ(infra::metering::canonical_json_string("\xC3\xA9\"\\\n\xF0\x9F\x98\x80"), "\"\\u00e9\\\"\\\\\\n\\ud83d\\ude00\"");

  const std::string rollup_pre = "tenant-acme:0:" + zeros +
                                 ":verided-metering:ROLLUP:USAGE_ROLLUP:2026-01-15T10:meters=1:"
                                 "2026-01-15T10:00:00.000000+00:00:{\"llm.tokens\":\"1500:tokens\"}";
  auto hash = infra::metering::rollup_canonical_hash("tenant-acme", infra::metering::PeriodBucket{"2026-01-15T10", infra::metering::Granularity::Hour},
                                    {infra::metering::MeterTotal{"llm.tokens", 1500, "tokens"}});
  EXPECT_EQ(hash.value(), sha256_hex(rollup_pre));
}

TEST(MeteringKeys, EventAdmission) {
  struct Case {
    const char *tenant, *id, *meter, *unit, *message;
  };
  const Case cases[] = {
      {" \t", "e", "m", "u", "usage event rejected: tenant_id must be a non-empty, non-whitespace value"},
      {"a:b", "e", "m", "\xE3\x80\x80", "usage event rejected: unit must be a non-empty, non-whitespace value"},
      {"t", "e", "llm:tokens", "u", "usage event rejected: meter must not contain ':' or control characters"},
      {"t", "e\t1", "m", "u", "usage event rejected: event_id must not contain ':' or control characters"},
      {"t", "e\xC2\x85x", "m", "u", "usage event rejected: event_id must not contain ':' or control characters"},
      {"t", "e", "m", "u\x7F", "usage event rejected: unit must not contain ':' or control characters"},
  };
  for (const Case& c : cases) {
    auto made = UsageEvent::make(c.tenant, c.id, c.meter, 1, c.unit, infra::metering::Timestamp{}, {});
    ASSERT_FALSE(made) << c.message;
    EXPECT_EQ(made.error().message(), c.message);
  }
  auto kept = UsageEvent::make(" t ", "e", "m", -3, "u", infra::metering::Timestamp{}, {});
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->tenant_id, " t ");
}

TEST(MeteringKeys, PeriodBuckets) {
  EXPECT_EQ(PeriodBucket::from_timestamp(at("2026-01-15T10:59:59.999Z"), Granularity::Hour).label, "2026-01-15T10");
  EXPECT_EQ(PeriodBucket::from_timestamp(at("2026-01-15T12:30:00+02:00"), Granularity::Hour).label, "2026-01-15T10");
  EXPECT_EQ(PeriodBucket::from_timestamp(at("2026-01-15T23:59:59Z"), Granularity::Day).label, "2026-01-15");
  struct Case {
    const char* label;
    Granularity g;
    const char* start;  // null: none
  };
  const Case cases[] = {
      {"2026-01-15T10", Granularity::Hour, "2026-01-15T10:00:00Z"},
      {"2026-01-15", Granularity::Day, "2026-01-15T00:00:00Z"},
      {"+2026-+01-15-extra", Granularity::Day, "2026-01-15T00:00:00Z"},
      {"2026-02-30", Granularity::Day, nullptr},
      {"2026-01-15T24", Granularity::Hour, nullptr},
      {"2026-01-15", Granularity::Hour, nullptr},
      {"2026-xx-15", Granularity::Day, nullptr},
  };
  for (const Case& c : cases) {
    auto start = infra::metering::PeriodBucket{c.label, c.g}.window_start();
    if (c.start == nullptr) {
      EXPECT_FALSE(start) << c.label;
    } else {
      ASSERT_TRUE(start) << c.label;
      EXPECT_EQ(*start, at(c.start)) << c.label;
    }
  }
}

TEST(MeteringEngineTest, CountsOnceUnderContentionAndSaturates) {
  infra::metering::MeteringEngine engine(Granularity::Hour);
  std::atomic<int> counted{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 200; ++i)
        if (engine.record(event("evt-" + std::to_string(i), 1)).value()) ++counted;
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(counted.load(), 200);
  auto [bucket, rows] = engine.rollup("tenant-acme", at("2026-01-15T10:00:00Z"), Granularity::Hour);
  EXPECT_EQ(bucket.label, "2026-01-15T10");
  EXPECT_EQ(rows, (std::vector<infra::metering::MeterTotal>{{"llm.tokens", 200, "tokens"}}));

  engine.record(event("big", std::numeric_limits<std::int64_t>::max())).value();
  EXPECT_EQ(engine.rollup("tenant-acme", at("2026-01-15T10:00:00Z"), Granularity::Hour).second[0].quantity,
            std::numeric_limits<std::int64_t>::max());
  EXPECT_TRUE(engine.rollup("tenant-acm", at("2026-01-15T10:00:00Z"), infra::metering::Granularity::Hour).second.empty());
}

TEST(MeteringAttest, SignedRollupsVerifyAndRefuseTampering) {
  const auto key = Ed25519KeyPair::generate();
  const auto other = Ed25519KeyPair::generate();
  const PeriodBucket period{"2026-01-15T10", Granularity::Hour};
  const std::vector<infra::metering::MeterTotal> totals{{"a.calls", -2, std::nullopt}, {"llm.tokens", 1500, "tokens"}};
  auto signed_rollup = infra::metering::attest_rollup_record("tenant-acme", period, totals, key, "k1", at("2026-01-15T11:00:00Z"));
  ASSERT_TRUE(signed_rollup);
  const AttestedRollup good = *signed_rollup;
  EXPECT_EQ(good.canonical_hash.size(), 64u);
  EXPECT_EQ(good.artifact.payload.size(), 128u);
  EXPECT_EQ(good.artifact.signature.size(), 128u);
  EXPECT_TRUE(infra::metering::verify_attested_rollup(good, key.public_key()));
  EXPECT_FALSE(infra::metering::verify_attested_rollup(good, other.public_key()));

  const auto later = attest_rollup_record("tenant-acme", period, totals, key, "k1", at("2026-01-15T11:00:01Z")).value();
  EXPECT_EQ(later.canonical_hash, good.canonical_hash);
  EXPECT_NE(later.artifact.signature, good.artifact.signature);

  // A nanosecond matters: the signed timestamp has nine fraction digits.
  static constexpr const char* kBadSignature =
      "metering attestation failure: signature verification failed: signature error: Verification equation was "
      "not satisfied";
  struct Tamper {
    const char* name;
    void (*change)(AttestedRollup&);
    const char* message;
  };
  const Tamper cases[] = {
      {"quantity", [](AttestedRollup& r) { r.totals[1].quantity += 1; },
       "metering attestation failure: rollup data does not match its canonical hash (tamper)"},
      {"tenant", [](AttestedRollup& r) { r.tenant_id = "tenant-evil"; },
       "metering attestation failure: rollup data does not match its canonical hash (tamper)"},
      {"data and hash",
       [](AttestedRollup& r) {
         r.totals[1].quantity = 1;
         r.canonical_hash = infra::metering::rollup_canonical_hash(r.tenant_id, r.period, r.totals).value();
       },
       "metering attestation failure: signed payload does not match the rollup canonical hash"},
      {"payload", [](AttestedRollup& r) { r.artifact.payload[0] = r.artifact.payload[0] == 'a' ? 'b' : 'a'; },
       "metering attestation failure: signed payload does not match the rollup canonical hash"},
      {"key id", [](AttestedRollup& r) { r.artifact.key_id = "k2"; }, kBadSignature},
      {"timestamp", [](AttestedRollup& r) { r.artifact.timestamp += std::chrono::nanoseconds(1); }, kBadSignature},
      {"version", [](AttestedRollup& r) { r.artifact.version = 2; },
       "metering attestation failure: signed artifact version 2 is not supported (expected 1)"},
      {"algorithm", [](AttestedRollup& r) { r.artifact.alg_id = "vrix-v0"; },
       "metering attestation failure: unsupported-algorithm: \"vrix-v0\" is unregistered; active tokens are "
       "[\"vrix-v1\"] (VRIX-08 v1.1 \u00a7" "3.3)"},
      {"bad period", [](AttestedRollup& r) { r.period.label = "2026-13-01T00"; },
       "metering attestation failure: period bucket has no valid window start"},
  };
  for (const Tamper& t : cases) {
    infra::metering::AttestedRollup copy = good;
    t.change(copy);
    auto verdict = infra::metering::verify_attested_rollup(copy, key.public_key());
    ASSERT_FALSE(verdict) << t.name;
    EXPECT_EQ(verdict.error().message(), t.message) << t.name;
  }

  auto empty = infra::metering::attest_rollup_record("t", period, {}, key, "k1", at("2026-01-15T11:00:00Z"));
  ASSERT_TRUE(empty);
  EXPECT_TRUE(infra::metering::verify_attested_rollup(*empty, key.public_key()));
  std::array<std::uint8_t, 32> small_order{};
  small_order[0] = 1;  // the identity point
  EXPECT_FALSE(crypto::is_valid_ed25519_public_key(small_order));
  EXPECT_TRUE(crypto::is_valid_ed25519_public_key(key.public_key()));
}

class SqlDedupTest : public ::testing::TestWithParam<bool> {
 protected:
  std::string url() { return GetParam() ? schema_.url() : infra::metering::prepare_sqlite_url("sqlite://" + dir_.file("dedup.db")); }
  sql::testing::PgSchema schema_;
  sql::testing::TempDir dir_;
};

TEST_P(SqlDedupTest, CountsOnceAcrossStoresOnOneDatabase) {
  auto first = run_task(SqlDedupStore::connect(url(), 4));
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ((*first)->is_postgres(), GetParam());
  auto second = run_task(SqlDedupStore::connect(url(), 4));  // schema creation is idempotent
  ASSERT_TRUE(second) << second.error();
  EXPECT_TRUE(run_task((*first)->insert_if_absent("t", "2026-01-15T10", "k")).value());
  EXPECT_FALSE(run_task((*second)->insert_if_absent("t", "2026-01-15T10", "k")).value());
  EXPECT_TRUE(run_task((*second)->insert_if_absent("t2", "2026-01-15T10", "k")).value());
  EXPECT_TRUE(run_task((*second)->insert_if_absent("t", "2026-01-15T11", "k")).value());

  infra::metering::DurableMeteringEngine engine(Granularity::Day, *second);
  EXPECT_TRUE(run_task(engine.record(event("e1"))).value());
  EXPECT_FALSE(run_task(engine.record(event("e1"))).value());
  infra::metering::DurableMeteringEngine restarted(Granularity::Day, *first);
  EXPECT_FALSE(run_task(restarted.record(event("e1"))).value());
  EXPECT_TRUE(restarted.rollup("tenant-acme", at("2026-01-15T00:00:00Z"), infra::metering::Granularity::Day).second.empty());
  EXPECT_EQ(engine.rollup("tenant-acme", at("2026-01-15T00:00:00Z"), Granularity::Day).second.size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Backends, SqlDedupTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Postgres" : "Sqlite"; });

TEST(SqlDedup, UnreachableDatabaseHidesCredentials) {
  auto failed = run_task(SqlDedupStore::connect("postgres://bob:hunter2@127.0.0.1:1/db", 1));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().find("hunter2"), std::string::npos);
  EXPECT_EQ(failed.error().find("bob"), std::string::npos);
  EXPECT_EQ(infra::metering::prepare_sqlite_url("sqlite://a.db"), "sqlite://a.db?mode=rwc");
  EXPECT_EQ(infra::metering::prepare_sqlite_url("sqlite://a.db?x=1"), "sqlite://a.db?x=1&mode=rwc");
  EXPECT_EQ(infra::metering::prepare_sqlite_url("sqlite::memory:"), "sqlite::memory:");
  EXPECT_EQ(infra::metering::prepare_sqlite_url("postgres://h/db"), "postgres://h/db");
}

TEST(Rfc3339, ParsesOffsetsAndRefusesTheRest) {
  EXPECT_EQ(core::parse_rfc3339("2026-01-15 12:30:00.5+02:00").value(), at("2026-01-15T10:30:00.5Z"));
  EXPECT_EQ(core::parse_rfc3339("2026-01-15t10:30:00z").value(), at("2026-01-15T10:30:00Z"));
  for (const char* bad : {"2026-01-15", "2026-01-15T10:30:00", "2026-02-30T00:00:00Z", "2026-01-15T10:30:00Zx",
                          "2026-01-15X10:30:00Z"})
    EXPECT_FALSE(core::parse_rfc3339(bad)) << bad;
  EXPECT_EQ(core::parse_naive_iso("2026-01-15T10:30:00.25", true).value(), at("2026-01-15T10:30:00.25Z"));
  EXPECT_FALSE(core::parse_naive_iso("2026-01-15 10:30:00", false));
  // A leap second, by either reading.
  EXPECT_EQ(core::parse_rfc3339("2016-12-31T23:59:60.5Z").value(), at("2016-12-31T23:59:59.999999999Z"));
  EXPECT_EQ(core::parse_rfc3339("2016-12-31T23:59:60.5Z", core::LeapSecond::NextMinute).value(), at("2017-01-01T00:00:00.5Z"));
  EXPECT_FALSE(core::parse_rfc3339("2016-12-31T23:59:61Z", core::LeapSecond::NextMinute));
}

TEST(Rfc3339, InstantsBeyondYear9999AreRefusedOrClampedNeverWrapped) {
  const auto first = core::UtcNanos::min(), last = core::UtcNanos::max();
  EXPECT_EQ(at("0000-01-01T00:00:00Z"), first);
  EXPECT_EQ(at("9999-12-31T23:59:59.999999999Z"), last);
  EXPECT_EQ(at("9999-12-31T22:59:59.999999999-01:00"), last);  // in range once the offset is taken off
  // Where the 64-bit nanosecond clock ends is no limit of the reader.
  EXPECT_EQ(at("2262-04-11T23:47:16.854775808Z"), core::UtcNanos(std::chrono::nanoseconds::max()) + std::chrono::nanoseconds(1));
  EXPECT_EQ(at("1677-09-21T00:12:43.145224191Z"), core::UtcNanos(std::chrono::nanoseconds::min()) - std::chrono::nanoseconds(1));
  constexpr auto clamp = core::OutOfRange::Clamp;
  constexpr auto leap = core::LeapSecond::LastInstantOfMinute;
  for (const char* beyond : {"0000-01-01T00:00:00.5+00:01", "0000-01-01T00:59:59+01:00", "9999-12-31T23:59:59-00:01",
                             "9999-12-31T23:59:59.999999999-23:59"}) {
    auto refused = core::parse_rfc3339(beyond);
    ASSERT_FALSE(refused) << beyond;
    EXPECT_EQ(refused.error(), core::kInstantOutOfRange);
    const bool early = std::string_view(beyond) < "2000";
    EXPECT_EQ(core::parse_rfc3339(beyond, leap, clamp).value(), early ? first : last) << beyond;
  }
  EXPECT_EQ(core::parse_naive_iso("0001-01-01T00:00:00", false).value(), at("0001-01-01T00:00:00Z"));
  // An event far out is bucketed and keyed by its own date.
  EXPECT_EQ(PeriodBucket::from_timestamp(last, Granularity::Hour).label, "9999-12-31T23");
  EXPECT_EQ(PeriodBucket::from_timestamp(last, Granularity::Hour).window_start(), at("9999-12-31T23:00:00Z"));
  EXPECT_EQ(micros_rfc3339(last), "9999-12-31T23:59:59.999999+00:00");
}

}  // namespace
}  // namespace verided::infra::metering
