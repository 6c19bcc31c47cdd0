// The deployment endpoint checks: which URLs pass the public and the loopback check, and
// the refusal kind each failing one is reported as.
#include "pellix/llm/deployment/endpoint.hpp"

#include <gtest/gtest.h>

#include <optional>

#include "observability/diag.hpp"

namespace verided::pellix::llm::url_guard {
namespace {

using E = EndpointError;
// Spells the empty optional as a word, so that a table row reads as a verdict.
constexpr std::optional<E> kAccepted = std::nullopt;

// Turns a result into the refusal kind or nothing, which lets one table hold accepted and refused
// URLs and compare them with a single equality.
std::optional<E> kind_of(const Result<url::Url, E>& r) {
  if (r) return std::nullopt;
  return r.error();
}

// Runs both checks on the same URLs, since they are near opposites: this machine's own address is
// refused as public and accepted as loopback. A URL that cannot be parsed or has another scheme
// gets the same kind from both.
TEST(EndpointChecks, PublicAndLoopbackVerdicts) {
  struct Case {
    std::string_view url;
    std::optional<E> public_kind;
    std::optional<E> loopback_kind;
  };
  const Case cases[] = {
      {"https://api.openai.com/v1", kAccepted, E::NotThisMachine},
      {"HTTPS://api.openai.com/v1", kAccepted, E::NotThisMachine},
      {"https://METADATA.GOOGLE.INTERNAL/computeMetadata/v1/", E::CloudMetadata, E::NotThisMachine},
      {"http://metadata.internal/", E::CloudMetadata, E::NotThisMachine},
      {"https://[::ffff:a9fe:a9fe]/latest", E::CloudMetadata, E::NotThisMachine},
      {"http://100.100.100.200/latest/meta-data", E::CloudMetadata, E::NotThisMachine},
      {"http://\xef\xbd\x8d" "etadata.google.internal/", E::CloudMetadata, E::NotThisMachine},
      // Link-local literals are refused by the private-address test, whose text says private.
      // A local-server endpoint takes no host but this machine's, and any other web host gets
      // the one answer: a private, link-local, metadata or public address alike.
      {"http://169.254.169.254/", E::PrivateNetwork, E::NotThisMachine},
      {"http://[fe80::1]/", E::PrivateNetwork, E::NotThisMachine},
      {"ftp://models.example.com/", E::SchemeNotAllowed, E::SchemeNotAllowed},
      {"file:///etc/passwd", E::SchemeNotAllowed, E::SchemeNotAllowed},
      {"not a url", E::InvalidUrl, E::InvalidUrl},
      {"http://", E::InvalidUrl, E::InvalidUrl},
      {"", E::InvalidUrl, E::InvalidUrl},
      {"http://\xff/", E::InvalidUrl, E::InvalidUrl},
      {"http://[::1", E::InvalidUrl, E::InvalidUrl},
      {"http://10.0.0.5:11434/v1", E::PrivateNetwork, E::NotThisMachine},
      {"http://[fd00::1]/", E::PrivateNetwork, E::NotThisMachine},
      {"http://[::ffff:192.168.0.1]/", E::PrivateNetwork, E::NotThisMachine},
      {"http://127.0.0.1:11434/v1", E::PrivateNetwork, kAccepted},
      {"http://127.0.0.2:11434/v1", E::PrivateNetwork, E::NotThisMachine},
      {"http://[::1]:11434/v1", E::PrivateNetwork, kAccepted},
      {"http://localhost:11434/v1", E::PrivateNetwork, kAccepted},
      {"http://LOCALHOST:11434/v1", E::PrivateNetwork, kAccepted},
      {"http://models.localhost/v1", E::PrivateNetwork, E::NotThisMachine},
      {"http://0x7f.1/", E::PrivateNetwork, kAccepted},
      {"http://ollama.example.com/v1", kAccepted, E::NotThisMachine},
      {"http://192.168.1.2:11434", E::PrivateNetwork, E::NotThisMachine},
      {"ftp://192.168.1.2/", E::SchemeNotAllowed, E::SchemeNotAllowed},
      {"http://localhost:11434/metadata.google.internal", E::CloudMetadata, E::CloudMetadata},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(kind_of(checked_endpoint_url(c.url)), c.public_kind) << c.url;
    EXPECT_EQ(kind_of(loopback_endpoint_url(c.url)), c.loopback_kind) << c.url;
    // The two forms of the public check agree.
    EXPECT_EQ(check_endpoint(c.url).has_value(), c.public_kind.has_value()) << c.url;
  }
}

// Callers get the parsed form back, so what was checked is also what gets used. Host and scheme
// are lowercased, while port, path and trailing slash are kept.
TEST(EndpointChecks, AcceptedUrlsComeBackParsed) {
  auto local = loopback_endpoint_url("http://LocalHost:11434/v1");
  ASSERT_TRUE(local);
  EXPECT_EQ(local->href(), "http://localhost:11434/v1");
  auto v6 = loopback_endpoint_url("http://[0:0::1]:8080/x");
  ASSERT_TRUE(v6);
  // `0:0::1` and `::1` are the same address, and the result carries the shortest spelling.
  EXPECT_EQ(v6->href(), "http://[::1]:8080/x");
  auto hosted = checked_endpoint_url("HTTPS://API.example.com/v1/");
  ASSERT_TRUE(hosted);
  EXPECT_EQ(hosted->href(), "https://api.example.com/v1/");
}

TEST(EndpointChecks, RefusalKindsOfGuardReasons) {
  // The kind is found by searching the reason's text without regard to case, and the order of the
  // searches decides when several words could match. Text that matches nothing, the empty reason
  // included, falls back to PrivateNetwork, so an unfamiliar reason is still a refusal.
  const std::pair<std::string_view, E> cases[] = {
      {"URL points to cloud metadata endpoint", E::CloudMetadata},
      {"unsupported URL scheme 'ftp': only http and https are allowed", E::SchemeNotAllowed},
      {"URL has no host", E::PrivateNetwork},
      {"URL points to private network", E::PrivateNetwork},
      {"invalid URL: relative URL without a base", E::InvalidUrl},
      // An invalid-URL reason whose parser text names a word tested earlier takes that kind.
      {"invalid URL: bad scheme", E::SchemeNotAllowed},
      {"invalid URL: LOCALHOST port", E::Loopback},
      {"Link-Local target", E::LinkLocal},
      {"", E::PrivateNetwork},
  };
  for (const auto& [reason, kind] : cases) EXPECT_EQ(rejection_kind(reason), kind) << reason;
}

TEST(EndpointChecks, LoopbackAcceptanceIsLoggedWithTheHost) {
  // Installed at Debug because that is the level of the expected event.
  auto capture = observability::CaptureSink::install(observability::Level::Debug);
  ASSERT_TRUE(loopback_endpoint_url("http://127.0.0.1:11434/v1"));
  // A refused URL goes through the same function, so the count of one below also proves that
  // refusals do not log this event.
  ASSERT_FALSE(loopback_endpoint_url("http://192.0.2.1:11434/v1"));
  const auto events = capture->events_for("verided_pellix::llm::deployment::endpoint");
  // Uninstalled before the events are judged, because a failing ASSERT returns at once and would
  // leave the sink in place for later tests.
  capture->uninstall();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].level, observability::Level::Debug);
  EXPECT_EQ(events[0].message, "llm.endpoint.loopback_constructed");
  ASSERT_NE(events[0].field("endpoint_host"), nullptr);
  // The host stands alone, without the port 11434 or the path.
  EXPECT_EQ(*events[0].field("endpoint_host"), "127.0.0.1");
}

}  // namespace
}  // namespace verided::pellix::llm::url_guard
