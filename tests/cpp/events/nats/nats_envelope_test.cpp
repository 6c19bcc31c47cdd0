// The event envelope and the connection string: pure functions, no broker needed.
#include <gtest/gtest.h>

#include "events/nats/connection_target.hpp"
#include "events/nats/consumer_loop.hpp"
#include "events/nats/envelope.hpp"

namespace verided::events::nats {
namespace {

using core::Uuid;
using events::DomainEvent;

// The base event for the envelope tests. It leaves schema_version, causation_id and metadata at
// their defaults, which the encoder then shows as 1, null and {}. The literals in the tests below
// repeat these values by hand, so a change here must be carried into them too.
DomainEvent fixed_event() {
  DomainEvent e;
  // The parse result is dereferenced without a check, so the literal has to stay a well-formed
  // UUID.
  e.id = *Uuid::parse("67e55044-10b1-426f-9247-bb680e5fe0c8");
  e.correlation_id = e.id;
  // sys_days gives midnight UTC on 2 January 2024, and the added 3 h 4 min 5 s make it 03:04:05Z.
  // The whole second matters: the encoder then writes no fraction.
  e.timestamp = std::chrono::sys_days(std::chrono::year(2024) / 1 / 2) + std::chrono::hours(3) +
                std::chrono::minutes(4) + std::chrono::seconds(5);
  e.actor = "api";
  e.event_type = "order.created";
  e.topic = "verided.events.orders";
  e.payload = core::json::JsonObject{{"id", 1}};
  return e;
}

// Comparing the whole string pins what a search for parts would miss: the key order, the absence
// of spaces, and that an unset causation_id is written as null, not left out.
TEST(NatsEnvelope, EncodesTheTenFieldsInOrder) {
  DomainEvent e = fixed_event();
  EXPECT_EQ(encode_domain_event(e),
            "{\"id\":\"67e55044-10b1-426f-9247-bb680e5fe0c8\",\"schema_version\":1,"
            "\"correlation_id\":\"67e55044-10b1-426f-9247-bb680e5fe0c8\",\"causation_id\":null,"
            "\"timestamp\":\"2024-01-02T03:04:05Z\",\"actor\":\"api\",\"event_type\":\"order.created\","
            "\"topic\":\"verided.events.orders\",\"payload\":{\"id\":1},\"metadata\":{}}");
}

TEST(NatsEnvelope, TimestampFractionsMetadataOrderAndNumbers) {
  struct Case {
    std::int64_t nanos;
    const char* text;
  };
  // Fractions come out in groups of three digits, as few as hold the value: 1'000'000 ns is .001,
  // 1'500'000 ns needs six digits (.001500) and 1 ns needs nine.
  for (const Case& c : {Case{1'500'000, "2024-01-02T03:04:05.001500Z"}, Case{1'000'000, "2024-01-02T03:04:05.001Z"},
                        Case{1, "2024-01-02T03:04:05.000000001Z"}}) {
    DomainEvent e = fixed_event();
    e.timestamp += std::chrono::nanoseconds(c.nanos);
    // The closing quote belongs to the searched text, so surplus digits or another zone suffix
    // would fail the search.
    EXPECT_NE(encode_domain_event(e).find(std::string("\"timestamp\":\"") + c.text + "\""), std::string::npos)
        << c.text;
  }
  DomainEvent e = fixed_event();
  // Inserted as b then a but expected as a then b: the output follows key order, not insertion
  // order.
  e.metadata["b"] = "2";
  e.metadata["a"] = "1";
  // 1.0 has to keep its decimal point, or it would read back as an integer.
  e.payload = core::json::JsonObject{{"f", 1.0}, {"i", 1}};
  e.causation_id = *Uuid::parse("00000000-0000-4000-8000-000000000001");
  const std::string text = encode_domain_event(e);
  EXPECT_NE(text.find("\"metadata\":{\"a\":\"1\",\"b\":\"2\"}"), std::string::npos) << text;
  EXPECT_NE(text.find("\"payload\":{\"f\":1.0,\"i\":1}"), std::string::npos) << text;
  EXPECT_NE(text.find("\"causation_id\":\"00000000-0000-4000-8000-000000000001\""), std::string::npos);
  auto back = decode_domain_event(text);
  ASSERT_TRUE(back) << back.error().to_string();
  EXPECT_EQ(*back, e);
}

TEST(NatsEnvelope, ReaderAcceptsOtherFormsAndRefusesBrokenOnes) {
  const std::string good = encode_domain_event(fixed_event());
  // Keys in another order, an unknown key, no causation_id, the array form and an offset.
  const std::string reordered =
      "{\"metadata\":{},\"extra\":[1,2],\"payload\":{\"id\":1},\"topic\":\"verided.events.orders\","
      "\"event_type\":\"order.created\",\"actor\":\"api\",\"timestamp\":\"2024-01-02T05:04:05+02:00\","
      "\"correlation_id\":\"67e55044-10b1-426f-9247-bb680e5fe0c8\",\"schema_version\":1,"
      "\"id\":\"67e55044-10b1-426f-9247-bb680e5fe0c8\"}  \n";
  const std::string array =
      "[\"67e55044-10b1-426f-9247-bb680e5fe0c8\",1,\"67e55044-10b1-426f-9247-bb680e5fe0c8\",null,"
      "\"2024-01-02T03:04:05Z\",\"api\",\"order.created\",\"verided.events.orders\",{\"id\":1},{}]";
  // Both forms must give the same event as the encoder's own: 05:04:05+02:00 is the instant
  // 03:04:05Z, the unknown key is skipped, and white space after the closing brace is accepted,
  // while the "x" appended further down is not.
  for (const std::string& text : {reordered, array}) {
    auto e = decode_domain_event(text);
    ASSERT_TRUE(e) << e.error().to_string();
    EXPECT_EQ(*e, fixed_event());
  }
  // The key goes together with its trailing comma, so the text stays valid JSON and the absent
  // field is its sole fault.
  std::string without_topic = good;
  without_topic.replace(without_topic.find("\"topic\":\"verided.events.orders\","),
                        std::string("\"topic\":\"verided.events.orders\",").size(), "");
  // substr(1) drops the opening brace of the good text, which leaves two id keys. They hold the
  // same value and are refused all the same.
  std::string twice_id = "{\"id\":\"67e55044-10b1-426f-9247-bb680e5fe0c8\"," + good.substr(1);
  struct Bad {
    std::string text;
    std::string message_start;
  };
  for (const Bad& b : {Bad{"", "EOF while parsing a value"}, Bad{"   ", "EOF while parsing a value"},
                       Bad{"not json", "expected ident"}, Bad{without_topic, "missing field `topic`"},
                       Bad{twice_id, "duplicate field `id`"}, Bad{good + "x", "trailing characters"},
                       Bad{"[\"67e55044-10b1-426f-9247-bb680e5fe0c8\",1]", "invalid length 2"}}) {
    auto e = decode_domain_event(b.text);
    ASSERT_FALSE(e) << b.text;
    EXPECT_TRUE(e.error().message.starts_with(b.message_start)) << e.error().message;
  }
}

TEST(NatsConnectionString, ParsesSegments) {
  struct Case {
    const char* url;
    bool require_tls;
    std::vector<std::string> servers;
    std::optional<std::string> user, password;
    bool tls;
  };
  const Case cases[] = {
      {"nats://127.0.0.1:5000, tls://other", false, {"127.0.0.1:5000", "other:4222"}, {}, {}, true},
      {"nats://u:p%40ss@h1,nats://x:y@h2", true, {"h1:4222", "h2:4222"}, "u", "p@ss", true},
      {"nats://us%3Aer%2F:a%3Ab%2Fc%25d@h", false, {"h:4222"}, "us:er/", "a:b/c%d", false},
      {"nats://onlyuser@h", false, {"h:4222"}, "onlyuser", {}, false},
      {"ws://h,ws://h:80,wss://h:443", false, {"h:4222", "h:4222", "h:4222"}, {}, {}, true},
      {"\u00a0nats://[::1]:7 ", false, {"[::1]:7"}, {}, {}, false},
  };
  for (const Case& c : cases) {
    auto t = parse_connection_string(c.url, c.require_tls);
    ASSERT_TRUE(t) << c.url << ": " << t.error().message();
    EXPECT_EQ(t->servers, c.servers) << c.url;
    EXPECT_EQ(t->user, c.user) << c.url;
    EXPECT_EQ(t->password, c.password) << c.url;
    EXPECT_EQ(t->tls, c.tls) << c.url;
  }
}

TEST(NatsConnectionString, RefusesBadSegments) {
  struct Case {
    const char* url;
    const char* message;
  };
  const Case cases[] = {
      {"", "backend unavailable: NATS connection string segment 0 is not a valid URL: "},
      {"   ", "backend unavailable: NATS connection string segment 0 is not a valid URL: "},
      {"nats://a,,nats://b", "backend unavailable: NATS connection string segment 1 is not a valid URL: "},
      {"nats://a,mqtt://b",
       "backend unavailable: NATS connection string segment 1 has unsupported scheme mqtt; expected one of: nats, "
       "tls, ws, wss"},
      {"nats:opaque", "backend unavailable: NATS connection string segment 0 has scheme nats but no host"},
      {"nats://u:p%00w@h",
       "backend unavailable: NATS password contains a NUL byte (literal or %00) after percent-decoding; rejected to "
       "prevent credential truncation"},
  };
  for (const Case& c : cases) {
    auto t = parse_connection_string(c.url, false);
    ASSERT_FALSE(t) << c.url;
    // Several expected texts stop at a colon, so the reason that follows it is left open.
    EXPECT_TRUE(t.error().message().starts_with(c.message)) << t.error().message();
  }
}

// In the short form the delivery count is the fifth dot-separated token, here 3. The long form
// puts two more tokens before the stream name, which moves the count to the seventh, here 4.
// Another subject, or a count that is no number, gives no value rather than 0.
TEST(NatsDeliveryCount, ReadsBothAckSubjectForms) {
  EXPECT_EQ(delivery_count("$JS.ACK.S.C.3.10.9.1700000000000000000.0"), 3u);
  EXPECT_EQ(delivery_count("$JS.ACK.dom.hash.S.C.4.10.9.1700000000000000000.0.xyz"), 4u);
  EXPECT_EQ(delivery_count("_INBOX.abc"), std::nullopt);
  EXPECT_EQ(delivery_count("$JS.ACK.S.C.x.10.9.1.0"), std::nullopt);
}

}  // namespace
}  // namespace verided::events::nats
