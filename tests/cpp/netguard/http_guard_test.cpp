/*
 * Checks which addresses an HTTP client may reach, both when it resolves a host and when it
 * follows a redirect. Redirect verdicts come from the target and the URLs already requested; the
 * policies turn a verdict into a refusal text or nullopt, which lets the redirect through, and
 * some add an origin or destination rule. GuardedResolver filters looked-up addresses by a
 * first-hop policy, optionally narrowed by a CIDR set. The builders are then checked for pairing
 * the right resolver with the right redirect rules. URL chains run from the first request to the
 * latest hop, an order that the origin and pinning cases depend on.
 */
#include "netguard/http_guard.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/run_task.hpp"
#include "support/test_server.hpp"
#include "netguard/cidr.hpp"
#include "url/url.hpp"

namespace ng = verided::netguard;
namespace http = verided::http;
using ng::FirstHopPolicy;
using ng::RedirectVerdict;
using verided::Result;
using verided::url::Url;
using verided::async::testing::run_task_alone;
using verided::testing::TableResolver;
using verided::testing::v4;
using verided::testing::v6;

namespace {

// Pass only text that parses. EXPECT_TRUE records a failure but carries on to the dereference, and
// the fatal ASSERT form can't be used in a function that returns a value.
Url u(const char* text) {
  auto parsed = Url::parse(text);
  EXPECT_TRUE(parsed.has_value()) << text;
  return *parsed;
}

// The order is the request order: front() is the URL the caller chose, back() the hop that
// answered with the redirect. Swapping entries changes the outcome of the credential and pinning
// cases.
std::vector<Url> chain(std::initializer_list<const char*> texts) {
  std::vector<Url> out;
  for (const char* t : texts) out.push_back(u(t));
  return out;
}

// Parses once and copies the result n times, which is enough for the limit cases, where the length
// of the chain decides.
std::vector<Url> repeat(const char* text, std::size_t n) { return std::vector<Url>(n, u(text)); }

// The address is a variant, so the visitor wraps whichever alternative it holds in ng::IpAddress
// to get one printable form. Resolver results can then be compared as plain strings.
std::string text_of(const http::IpAddr& a) {
  return std::visit([](const auto& v) { return ng::IpAddress(v).to_string(); }, a);
}

}  // namespace

TEST(CheckRedirect, Verdicts) {
  struct Case {
    const char* target;
    // Every URL requested so far, including the first one, so its size is one more than the number
    // of redirects already followed.
    std::vector<Url> previous;
    RedirectVerdict verdict;
  };
  // The first two rows fix the limit: with 9 earlier URLs the hop is allowed, with 10 it is
  // refused. Rows expecting PrivateTarget start from http, so an http target can't be reported as
  // a downgrade instead. In 0x7f.1 the first part is 127 and the last part fills the remaining
  // three bytes, giving 127.0.0.1. The name internal.corp passes because it is neither an address
  // literal nor a localhost name.
  const Case cases[] = {
      {"https://example.com/next", repeat("https://example.com/", 9), RedirectVerdict::Allowed},
      {"https://example.com/next", repeat("https://example.com/", 10),
       RedirectVerdict::TooManyRedirects},
      // The count comes first: even a bad target after nine redirects is "too many".
      {"ftp://example.com/", repeat("https://example.com/", 10), RedirectVerdict::TooManyRedirects},
      {"ftp://example.com/file", chain({"https://example.com/"}), RedirectVerdict::BadScheme},
      {"mailto:someone@example.com", chain({"http://example.com/"}), RedirectVerdict::BadScheme},
      {"file:///etc/passwd", chain({"http://example.com/"}), RedirectVerdict::BadScheme},
      {"http://example.com/", chain({"https://example.com/"}), RedirectVerdict::Downgrade},
      {"http://b.example/", chain({"https://a.example/", "https://b.example/"}),
       RedirectVerdict::Downgrade},
      // A downgrade anywhere earlier in the chain counts.
      {"http://c.example/", chain({"https://a.example/", "http://b.example/"}),
       RedirectVerdict::Downgrade},
      {"https://example.com/", chain({"http://example.com/"}), RedirectVerdict::Allowed},
      {"http://127.0.0.1/", chain({"http://example.com/"}), RedirectVerdict::PrivateTarget},
      {"http://[::1]:8080/", chain({"http://example.com/"}), RedirectVerdict::PrivateTarget},
      {"http://10.0.0.5/", chain({"http://example.com/"}), RedirectVerdict::PrivateTarget},
      {"http://[::ffff:10.0.0.5]/", chain({"http://example.com/"}), RedirectVerdict::PrivateTarget},
      {"http://localhost./", chain({"http://example.com/"}), RedirectVerdict::PrivateTarget},
      {"http://api.LOCALHOST/", chain({"http://example.com/"}), RedirectVerdict::PrivateTarget},
      // Browser forms of an address are read by the URL parser, then judged.
      {"http://0x7f.1/", chain({"http://example.com/"}), RedirectVerdict::PrivateTarget},
      {"http://169.254.169.254/latest/", chain({"http://example.com/"}),
       RedirectVerdict::PrivateTarget},
      {"http://internal.corp/", chain({"http://example.com/"}), RedirectVerdict::Allowed},
      {"http://8.8.8.8/", chain({"http://example.com/"}), RedirectVerdict::Allowed},
  };
  for (const auto& c : cases) {
    // All rows share one EXPECT line, so the trace is what tells a failing row apart.
    SCOPED_TRACE(c.target);
    EXPECT_EQ(ng::check_redirect(u(c.target), c.previous), c.verdict);
  }
  // The policies put "redirect refused: " in front of these texts, so a change of wording here
  // also changes the refusals expected in the tests below.
  EXPECT_EQ(ng::reason_text(RedirectVerdict::PrivateTarget), "target is a private network address");
  EXPECT_EQ(ng::reason_text(RedirectVerdict::BadScheme), "target scheme is not http or https");
  EXPECT_EQ(ng::reason_text(RedirectVerdict::TooManyRedirects), "too many redirects");
  EXPECT_EQ(ng::reason_text(RedirectVerdict::Downgrade),
            "target downgrades the connection from https to http");
}

TEST(RedirectPolicies, PrivateTargetsRefusedExceptUnderTrustedRules) {
  // The earlier hop and the loop's targets are all https, which rules out a downgrade and leaves
  // the private address as the only verdict to refuse on.
  const auto previous = chain({"https://example.com/"});
  for (const char* target : {"https://127.0.0.1/", "https://[::1]/", "https://10.0.0.5/",
                             "https://[::ffff:10.0.0.5]/", "https://localhost./"}) {
    SCOPED_TRACE(target);
    Url t = u(target);
    // The optional fourth member is left out. The trusted policy then admits a change of host,
    // just as it does when the member is given as false in the next test.
    http::RedirectAttempt attempt{t, previous, 302};
    const std::string refusal = "redirect refused: target is a private network address";
    EXPECT_EQ(ng::strict_redirect_policy(attempt), refusal);
    EXPECT_EQ(ng::credentialed_redirect_policy(attempt), refusal);
    EXPECT_EQ(ng::relaxed_redirect_policy(attempt), refusal);
    // nullopt means the redirect may be followed. These two policies waive the private-target
    // verdict that the three above enforce.
    EXPECT_EQ(ng::trusted_redirect_policy(attempt), std::nullopt);
    EXPECT_EQ(ng::metadata_redirect_policy(attempt), std::nullopt);
  }
  // Cloud metadata endpoints sit on link-local addresses, and their redirects may too.
  Url link_local = u("http://169.254.169.254/metadata/identity/oauth2/token");
  // The chain is http here because an https hop before this http target would be refused as a
  // downgrade, as the next expectation shows.
  EXPECT_EQ(ng::metadata_redirect_policy({link_local, chain({"http://169.254.169.254/"}), 302}), std::nullopt);
  Url downgrade = u("http://metadata.example/");
  EXPECT_EQ(ng::metadata_redirect_policy({downgrade, previous, 302}),
            "redirect refused: target downgrades the connection from https to http");
  // The trusted rules still refuse the other verdicts.
  Url ftp = u("ftp://example.com/");
  EXPECT_EQ(ng::trusted_redirect_policy({ftp, previous, 302}),
            "redirect refused: target scheme is not http or https");
  // Target and chain share one https origin, so nothing but the count can cause this refusal.
  auto ten = repeat("https://example.com/", 10);
  Url next = u("https://example.com/next");
  EXPECT_EQ(ng::trusted_redirect_policy({next, ten, 302}), "redirect refused: too many redirects");
}

TEST(RedirectPolicies, TrustedRulesRefuseWhatNoPolicyAdmitsAndCredentialsLeavingTheirOrigin) {
  const auto previous = chain({"http://10.0.0.2/mcp"});
  const std::string private_refusal = "redirect refused: target is a private network address";
  for (const char* target : {"http://169.254.169.254/latest/meta-data/", "http://100.64.0.1/", "http://[fe80::1]/",
                             "http://[::ffff:169.254.169.254]/", "http://metadata.google.internal/",
                             "http://METADATA.internal./", "http://100.100.100.200/"}) {
    SCOPED_TRACE(target);
    Url t = u(target);
    EXPECT_EQ(ng::trusted_redirect_policy({t, previous, 302}), private_refusal);
    // The same targets pass under the metadata policy, so this pair of expectations is the
    // difference between the two policies.
    EXPECT_EQ(ng::metadata_redirect_policy({t, previous, 302}), std::nullopt);
  }
  Url elsewhere = u("http://10.0.0.3/mcp");
  EXPECT_EQ(ng::trusted_redirect_policy({elsewhere, previous, 302, false}), std::nullopt);
  EXPECT_EQ(ng::trusted_redirect_policy({elsewhere, previous, 302, true}),
            "redirect refused: target leaves the origin the credential header was sent to");
  // Only the path changes, so host and port still match and the credential may go along.
  Url same_origin = u("http://10.0.0.2/other");
  EXPECT_EQ(ng::trusted_redirect_policy({same_origin, previous, 302, true}), std::nullopt);
}

TEST(RedirectPolicies, CredentialOriginRule) {
  const std::string refusal =
      "redirect refused: target leaves the origin the credential header was sent to";
  struct Case {
    const char* target;
    std::vector<Url> previous;
    bool refused;
  };
  // Ports are compared by effective value: https without a port means 443, so an explicit :443 is
  // the same origin while :8443 is not.
  const Case cases[] = {
      {"https://api.example.com/other/path", chain({"https://api.example.com/v1"}), false},
      {"https://api.example.com:443/x", chain({"https://api.example.com/v1"}), false},
      {"https://api.example.com:8443/x", chain({"https://api.example.com/v1"}), true},
      {"https://other.example.com/x", chain({"https://api.example.com/v1"}), true},
      // Compared with the last hop, not the first.
      {"https://b.example/x", chain({"https://a.example/", "https://b.example/"}), false},
      // A name and an address are different origins.
      {"https://93.184.216.34/", chain({"https://example.com/"}), true},
      // A change of scheme alone, on an explicit common port, passes.
      {"https://example.com:8080/", chain({"http://example.com:8080/"}), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    Url t = u(c.target);
    auto decision = ng::credentialed_redirect_policy({t, c.previous, 302});
    if (c.refused) {
      EXPECT_EQ(decision, refusal);
    } else {
      EXPECT_EQ(decision, std::nullopt);
    }
  }
  // With no earlier hop there is no origin to leave, so the answer is false. The pinning check
  // treats an empty chain the opposite way and refuses.
  EXPECT_FALSE(ng::leaves_credential_origin(u("https://x.example/"), {}));
}

TEST(RedirectPolicies, DestinationPinningRule) {
  const std::string pinned =
      "redirect refused: a redirect to a different host or port is refused under a relaxed "
      "first-hop policy; the policy admits only the destination the caller chose";
  struct Case {
    const char* target;
    std::vector<Url> previous;
    bool refused;
  };
  // Host and port must match the first URL, whatever the scheme. In the row ending in 9090/c the
  // last hop already used 9090, so a comparison with the last hop would pass it; the first URL
  // used 8080, so it is refused.
  const Case cases[] = {
      {"https://svc.internal/", chain({"http://svc.internal/"}), false},
      {"http://svc.internal/other", chain({"http://svc.internal/"}), false},
      {"http://svc.internal:9090/", chain({"http://svc.internal:8080/"}), true},
      {"http://other.internal:8080/", chain({"http://svc.internal:8080/"}), true},
      // A later redirect is compared with the first URL of the request.
      {"http://svc.internal:8080/c",
       chain({"http://svc.internal:8080/a", "http://svc.internal:8080/b"}), false},
      {"http://svc.internal:9090/c",
       chain({"http://svc.internal:8080/a", "http://svc.internal:9090/b"}), true},
      // Only http:80 -> https:443 is an upgrade; https:8443 is another port.
      {"https://svc.internal:8443/", chain({"http://svc.internal/"}), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    Url t = u(c.target);
    auto decision = ng::relaxed_redirect_policy({t, c.previous, 302});
    if (c.refused) {
      EXPECT_EQ(decision, pinned);
    } else {
      EXPECT_EQ(decision, std::nullopt);
    }
  }
  // Without a first URL there is nothing to pin to, and the check refuses rather than lets the
  // target through.
  EXPECT_EQ(ng::check_pinned_destination(u("http://svc.internal/"), {}),
            "redirect with no originating request cannot be checked");
}

TEST(GuardedResolver, KeepsOnlyAdmittedAddressesInOrder) {
  auto table = std::make_shared<TableResolver>(std::map<std::string, std::vector<http::IpAddr>>{
      {"mixed.test", {v4("10.0.0.7"), v4("93.184.216.34"), v6("fd00::1"), v6("2001:db8::1")}},
      {"metadata.test", {v4("169.254.169.254")}},
      {"k8s.test", {v4("10.96.1.5")}},
      {"office.test", {v4("10.0.0.1")}},
  });
  // Parses the name and runs the lookup task to its end. The parameter is a const reference so
  // that temporaries can be passed, as in the policy loop below, and the const_cast then allows
  // the call to resolve. The name must parse, since *host is not checked.
  auto resolve = [&](const ng::GuardedResolver& guard, const char* name) {
    auto host = verided::url::parse_host(name, false);
    return run_task_alone(const_cast<ng::GuardedResolver&>(guard).resolve(*host));
  };
  // Only for successful results, because the result is dereferenced unchecked. The order is kept,
  // so the comparisons also cover the order of addresses.
  auto texts = [](const auto& result) {
    std::vector<std::string> out;
    for (const auto& a : *result) out.push_back(text_of(a));
    return out;
  };
  // The ASSERT leaves just this lambda, which is enough to keep error() from being read on a
  // success. The expected host is the parsed form, so an IPv6 literal is given without its
  // brackets.
  auto denied = [](const auto& result, const std::string& host) {
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().code, std::make_error_code(std::errc::permission_denied));
    EXPECT_EQ(result.error().message,
              "DNS resolution for '" + host + "' returned only private/blocked IP addresses");
  };

  ng::GuardedResolver refuse(FirstHopPolicy::RefusePrivate, table);
  EXPECT_EQ(texts(resolve(refuse, "mixed.test")),
            (std::vector<std::string>{"93.184.216.34", "2001:db8::1"}));
  ng::GuardedResolver internal(FirstHopPolicy::AllowInternalUnicast, table);
  EXPECT_EQ(texts(resolve(internal, "mixed.test")),
            (std::vector<std::string>{"10.0.0.7", "93.184.216.34", "fd00::1", "2001:db8::1"}));

  // The name resolves to a link-local address, which even the widest of these policies must not
  // admit.
  for (auto policy : {FirstHopPolicy::RefusePrivate, FirstHopPolicy::AllowLoopback,
                      FirstHopPolicy::AllowInternalUnicast,
                      FirstHopPolicy::AllowInternalUnicastAndLoopback}) {
    SCOPED_TRACE(ng::to_string(policy));
    denied(resolve(ng::GuardedResolver(policy, table), "metadata.test"), "metadata.test");
  }

  auto set = ng::FirstHopCidrSet::create({"10.96.0.0/12"}, FirstHopPolicy::AllowInternalUnicast);
  ASSERT_TRUE(set.has_value());
  ng::GuardedResolver narrowed(*set, table);
  EXPECT_EQ(narrowed.policy(), FirstHopPolicy::AllowInternalUnicast);
  EXPECT_EQ(texts(resolve(narrowed, "k8s.test")), std::vector<std::string>{"10.96.1.5"});
  denied(resolve(narrowed, "office.test"), "office.test");

  // IP literals are judged without a look-up.
  int lookups = table->lookups;
  denied(resolve(refuse, "127.0.0.1"), "127.0.0.1");
  denied(resolve(refuse, "[::ffff:10.0.0.1]"), "::ffff:10.0.0.1");
  EXPECT_EQ(texts(resolve(refuse, "8.8.8.8")), std::vector<std::string>{"8.8.8.8"});
  // The unchanged counter proves that the three literals, refused or admitted, never reached the
  // table.
  EXPECT_EQ(table->lookups, lookups);

  // A failed look-up is passed on unchanged.
  auto missing = resolve(refuse, "missing.test");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().message, "no such host in the test table");
  // The code differs from the permission_denied of a policy refusal, so a caller can tell a failed
  // lookup from a blocked one.
  EXPECT_EQ(missing.error().code, std::make_error_code(std::errc::host_unreachable));
}

TEST(GuardedBuilders, PolicyAndRedirectRules) {
  Url cross = u("https://other.example/");
  Url same_port_other_path = u("https://svc.example/b");
  const auto previous = chain({"https://svc.example/a"});
  // Calls the policy stored in the config directly, so no request is sent.
  auto decide = [&](const http::HttpClientConfig& c, const Url& target) {
    return c.redirect_policy(http::RedirectAttempt{target, previous, 302});
  };
  // Needs a config whose resolver is a GuardedResolver; for another type or none the cast gives
  // null. That is why the redirect-only builder is checked through its resolver field instead.
  auto policy_of = [](const http::HttpClientConfig& c) {
    return std::dynamic_pointer_cast<ng::GuardedResolver>(c.resolver)->policy();
  };

  auto standard = ng::guarded_client_builder();
  EXPECT_EQ(policy_of(standard), FirstHopPolicy::RefusePrivate);
  EXPECT_EQ(decide(standard, cross),
            "redirect refused: target leaves the origin the credential header was sent to");

  // No resolution guard, but the credentialed redirect rules.
  auto redirect_guarded = ng::redirect_guarded_client_builder();
  EXPECT_EQ(redirect_guarded.resolver, nullptr);
  EXPECT_EQ(decide(redirect_guarded, cross),
            "redirect refused: target leaves the origin the credential header was sent to");
  EXPECT_EQ(decide(redirect_guarded, same_port_other_path), std::nullopt);
  // The target is both private and on another origin. The private reason wins, which fixes the
  // order of the two checks.
  EXPECT_EQ(decide(redirect_guarded, u("https://10.0.0.5/")), "redirect refused: target is a private network address");

  auto basic = ng::guarded_client_builder_basic();
  EXPECT_EQ(policy_of(basic), FirstHopPolicy::RefusePrivate);
  // The basic builder has the same resolver policy as the standard one but lets a redirect change
  // host, so the difference lies in the redirect rules alone.
  EXPECT_EQ(decide(basic, cross), std::nullopt);

  auto loopback = ng::guarded_client_builder_loopback();
  EXPECT_EQ(policy_of(loopback), FirstHopPolicy::AllowLoopback);
  // Once the first hop is relaxed, a redirect to another host is refused, while another path on
  // the same host passes.
  EXPECT_NE(decide(loopback, cross), std::nullopt);
  EXPECT_EQ(decide(loopback, same_port_other_path), std::nullopt);

  auto strict = ng::guarded_client_builder_with_policy(FirstHopPolicy::RefusePrivate);
  EXPECT_EQ(strict.resolver->policy(), FirstHopPolicy::RefusePrivate);
  // Both members hold the same guard object, so what is read from strict.resolver describes the
  // guard that the client config uses.
  EXPECT_EQ(strict.config.resolver, strict.resolver);
  EXPECT_EQ(decide(strict.config, cross), std::nullopt);

  auto relaxed = ng::guarded_client_builder_with_policy(FirstHopPolicy::AllowInternalUnicast);
  EXPECT_EQ(relaxed.resolver->policy(), FirstHopPolicy::AllowInternalUnicast);
  // The policy argument also selects the redirect rules: RefusePrivate above let this target pass,
  // a relaxed policy does not.
  EXPECT_NE(decide(relaxed.config, cross), std::nullopt);

  auto set = ng::FirstHopCidrSet::create({"10.96.0.0/12"}, FirstHopPolicy::AllowInternalUnicast);
  auto with_set = ng::guarded_client_builder_with_cidr_set(*set);
  EXPECT_EQ(with_set.resolver->policy(), FirstHopPolicy::AllowInternalUnicast);
  // Fatal, because the next line dereferences the optional set.
  ASSERT_TRUE(with_set.resolver->cidr_set().has_value());
  EXPECT_EQ(with_set.resolver->cidr_set()->cidrs().size(), 1u);
  EXPECT_NE(decide(with_set.config, cross), std::nullopt);
}

// Causes are joined with ": " after the top message. Up to 16 are shown in full, and any beyond
// that collapse into a single "...".
TEST(ErrorChainText, AtMostSixteenCauses) {
  auto causes = [](int n) {
    std::vector<std::string> out;
    for (int i = 1; i <= n; ++i) out.push_back("c" + std::to_string(i));
    return out;
  };
  auto expected = [](int shown, bool more) {
    std::string out = "top";
    for (int i = 1; i <= shown; ++i) out += ": c" + std::to_string(i);
    if (more) out += ": ...";
    return out;
  };
  EXPECT_EQ(verided::error_chain_text("top", {}), "top");
  EXPECT_EQ(verided::error_chain_text("top", causes(16)), expected(16, false));
  // 17 and 20 causes give the same text: the marker says that something was left out, not how
  // much.
  EXPECT_EQ(verided::error_chain_text("top", causes(17)), expected(16, true));
  EXPECT_EQ(verided::error_chain_text("top", causes(20)), expected(16, true));
  // The chain is built from the error's message and causes; its kind doesn't appear in the text.
  http::HttpError e(http::HttpError::Kind::Refused, "request failed",
                    {"redirect refused: too many redirects"});
  EXPECT_EQ(ng::error_chain_text(e), "request failed: redirect refused: too many redirects");
}
