/*
 * Checks how host text becomes an IP address, and how addresses and hosts are then judged as
 * internal, loopback or refused. Text goes through parse_host_ip, or through the URL parser and
 * host_ip, and the resulting address through is_private_ip and policy_refuses_ip. The host-level
 * predicates take the text itself, so they also cover loopback names, which have no address to
 * classify. The tests are tables of cases that share no state, and a scoped trace names the
 * failing row in the longer ones.
 */
#include "netguard/address.hpp"
#include "support/ip_literal.hpp"
#include "netguard/first_hop_policy.hpp"
#include "url/url.hpp"

#include <gtest/gtest.h>

#include <string>

namespace ng = verided::netguard;
using ng::FirstHopPolicy;

using verided::netguard::testing::ip;

TEST(HostText, IpLiteralsAndHostNames) {
  struct Case {
    const char* host;
    const char* address;  // nullptr: a host name
  };
  const Case cases[] = {
      {"[::1]", "::1"},
      {"::1", "::1"},
      {"::1.", "::1"},
      {"[[::1]]", "::1"},
      {"10.0.0.1", "10.0.0.1"},
      {"10.0.0.1.", "10.0.0.1"},
      {"[::ffff:7f00:1]", "::ffff:127.0.0.1"},
      {"0177.0.0.1", nullptr},
      {"010.0.0.1", nullptr},
      {"10.0.0.01", nullptr},
      {"127.1", nullptr},
      {"0x7f.0.0.1", nullptr},
      {"2130706433", nullptr},
      {"10.0.0.1..", nullptr},
      {"fe80::1%eth0", nullptr},
      {"example.com", nullptr},
      {"", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.host);
    auto parsed = ng::parse_host_ip(c.host);
    if (c.address == nullptr) {
      EXPECT_FALSE(parsed.has_value());
    } else {
      // A fatal assertion, because the next line dereferences the result. It leaves the whole
      // test, so later rows are not run after a failure here.
      ASSERT_TRUE(parsed.has_value());
      EXPECT_EQ(parsed->to_string(), c.address);
    }
  }
}

TEST(HostText, LoopbackNames) {
  for (const char* name : {"localhost", "localhost.", "LOCALHOST", "api.localhost",
                           "A.B.LocalHost.", ".localhost"}) {
    EXPECT_TRUE(ng::is_localhost_name(name)) << name;
  }
  for (const char* name : {"", ".", "localhost.example", "mylocalhost", "localhost..",
                           "localhos", "127.0.0.1"}) {
    EXPECT_FALSE(ng::is_localhost_name(name)) << name;
  }
}

TEST(Classification, Ipv4Blocks) {
  struct Case {
    const char* address;
    bool internal;
  };
  const Case cases[] = {
      {"0.0.0.0", true},          {"0.255.255.255", true},    {"1.0.0.0", false},
      {"10.0.0.1", true},         {"9.255.255.255", false},   {"11.0.0.0", false},
      {"100.64.0.1", true},       {"100.127.255.255", true},  {"100.128.0.0", false},
      {"100.63.255.255", false},  {"100.100.100.200", true},  {"127.0.0.1", true},
      {"127.255.255.255", true},  {"169.254.169.254", true},  {"169.255.0.0", false},
      {"172.16.0.1", true},       {"172.31.255.255", true},   {"172.32.0.1", false},
      {"172.15.255.255", false},  {"192.0.0.8", true},        {"192.0.1.0", false},
      {"192.0.2.1", false},       {"192.168.1.1", true},      {"192.169.0.0", false},
      {"198.18.0.0", true},       {"198.19.255.255", true},   {"198.20.0.0", false},
      {"198.51.100.1", false},    {"203.0.113.1", false},     {"224.0.0.1", true},
      {"239.255.255.255", true},  {"240.0.0.1", false},       {"255.255.255.254", false},
      {"255.255.255.255", true},  {"8.8.8.8", false},         {"93.184.216.34", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address);
    EXPECT_EQ(ng::is_private_ip(ip(c.address), false), c.internal);
  }
}

TEST(Classification, Ipv6FormsIncludingEmbeddedIpv4) {
  struct Case {
    const char* address;
    bool internal;                 // allow_loopback off
    bool internal_with_loopback;   // allow_loopback on
  };
  // Two layouts need decoding by hand. In the /48 layout the IPv4 bytes skip bits 64 to 71, so
  // groups a9fe:00a9:fe00 give a9 fe, then a9 fe after the zero byte. Teredo stores the client
  // address with its bits inverted: f5ff:fffe becomes 0a00:0001, which is 10.0.0.1. Either Teredo
  // end being internal is enough to make the address internal.
  const Case cases[] = {
      {"::1", true, false},
      {"::", true, true},
      {"::5.6.7.8", true, true},  // IPv4-compatible
      {"::ffff:127.0.0.1", true, false},
      {"::ffff:10.0.0.1", true, true},
      {"::ffff:8.8.8.8", false, false},
      {"64:ff9b::7f00:1", true, true},
      {"64:ff9b::a9fe:a9fe", true, true},
      {"64:ff9b::808:808", false, false},
      {"64:ff9b:1:a9fe:a9:fe00::", true, true},  // /48 layout: 169.254.169.254
      {"64:ff9b:1:a:ff:a00:0:0", true, true},    // /56 layout: 10.255.10.0
      {"64:ff9b:1::a:a00:0:0", true, true},      // /64 layout: 10.10.0.0
      {"64:ff9b:1::", true, true},               // no candidate: 0.0.0.0
      {"64:ff9b:1::808:808", false, false},
      {"64:ff9b:1:808:8:800::", false, false},   // /48 layout: 8.8.8.8
      {"::ffff:0:7f00:1", true, true},           // IPv4-translated loopback
      {"::ffff:0:808:808", false, false},
      {"2002:7f00:1::", true, true},             // 6to4 of 127.0.0.1
      {"2002:a00:1::", true, true},
      {"2002:808:808::", false, false},
      {"2001:0:4136:e378:8000:63bf:3fff:fdd2", false, false},  // Teredo, public ends
      {"2001:0:4136:e378:8000:63bf:f5ff:fffe", true, true},    // client 10.0.0.1
      {"2001:0:a00:1::f7f7:f7f7", true, true},                 // server 10.0.0.1, client 8.8.8.8
      {"fe80::1", true, true},
      {"febf::1", true, true},
      {"fec0::1", false, false},
      {"fd00::1", true, true},
      {"fc00::1", true, true},
      {"ff02::1", true, true},
      {"2001:db8::1", false, false},
      {"2606:4700::1111", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address);
    EXPECT_EQ(ng::is_private_ip(ip(c.address), false), c.internal);
    EXPECT_EQ(ng::is_private_ip(ip(c.address), true), c.internal_with_loopback);
  }
}

// In these rows a host is private exactly when it is a private literal or loopback, and never both
// of those at once. Loopback reached through NAT64 falls on the literal side, as 64:ff9b::7f00:1
// shows. Text that parses as neither an address nor a loopback name, such as 127.1 or the empty
// host, is false for all three.
TEST(Classification, HostPredicates) {
  struct Case {
    const char* host;
    bool private_host;
    bool private_literal;
    bool loopback;
  };
  const Case cases[] = {
      {"127.0.0.1", true, false, true},
      {"127.0.0.53", true, false, true},
      {"[::1]", true, false, true},
      {"::ffff:127.0.0.1", true, false, true},
      {"64:ff9b::7f00:1", true, true, false},
      {"10.0.0.5", true, true, false},
      {"localhost.", true, false, true},
      {"api.localhost", true, false, true},
      {"example.com", false, false, false},
      {"127.1", false, false, false},
      {"8.8.8.8", false, false, false},
      {"", false, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.host);
    EXPECT_EQ(ng::is_private_host(c.host), c.private_host);
    EXPECT_EQ(ng::is_private_ip_literal(c.host), c.private_literal);
    EXPECT_EQ(ng::is_loopback_host(c.host), c.loopback);
  }
}

TEST(Classification, UrlHostsAreClassifiedAfterParsing) {
  // The URL parser reads browser IPv4 notations, so a guard that classifies the
  // parsed host sees 127.0.0.1 where the raw text looked like a host name.
  for (const char* text : {"http://0x7f.1/", "http://127.1/", "http://2130706433/",
                           "http://[::ffff:7f00:1]/"}) {
    SCOPED_TRACE(text);
    auto u = verided::url::Url::parse(text);
    // The parsed URL is dereferenced next, so a failed parse has to end the test here.
    ASSERT_TRUE(u.has_value());
    auto address = ng::host_ip(*u->host());
    ASSERT_TRUE(address.has_value());
    EXPECT_TRUE(ng::is_private_ip(*address, false));
    EXPECT_TRUE(ng::policy_refuses_ip(FirstHopPolicy::RefusePrivate, *address));
  }
  auto named = verided::url::Url::parse("http://example.com/");
  // A domain host yields no address, so a caller has to treat an empty result as not yet judged
  // rather than as public.
  EXPECT_FALSE(ng::host_ip(*named->host()).has_value());
}

TEST(Policy, VerdictsPerPolicy) {
  // Columns: RefusePrivate, AllowLoopback, AllowInternalUnicast, AllowInternalUnicastAndLoopback.
  struct Case {
    const char* host;
    // Indexed in step with the policies array below; reordering one without the other pairs
    // verdicts with the wrong policy.
    bool refused[4];
  };
  // The last column is true just where both middle columns are, since the combined policy admits
  // what either of them admits. Internal unicast means the private IPv4 ranges and fd00::/8
  // addresses, minus some ranges inside the latter such as the one holding fd00:ec2::254.
  // Link-local, multicast, unspecified and fc00::1 stay refused under all four policies. So do
  // IPv4 addresses wrapped in IPv6, except the mapped form, which follows the plain IPv4 verdict.
  const Case cases[] = {
      {"8.8.8.8", {false, false, false, false}},
      {"172.32.0.1", {false, false, false, false}},
      {"2001:db8::1", {false, false, false, false}},
      {"127.0.0.1", {true, false, true, false}},
      {"127.0.0.53", {true, false, true, false}},
      {"::1", {true, false, true, false}},
      {"::ffff:127.0.0.1", {true, false, true, false}},
      {"localhost", {true, false, true, false}},
      {"LOCALHOST.", {true, false, true, false}},
      {"10.1.2.3", {true, true, false, false}},
      {"10.0.0.1", {true, true, false, false}},
      {"172.31.0.1", {true, true, false, false}},
      {"192.168.1.1", {true, true, false, false}},
      {"::ffff:10.0.0.1", {true, true, false, false}},
      {"fd12:3456::1", {true, true, false, false}},
      {"169.254.169.254", {true, true, true, true}},
      {"100.100.100.200", {true, true, true, true}},
      {"0.0.0.0", {true, true, true, true}},
      {"198.18.0.1", {true, true, true, true}},
      {"192.0.0.8", {true, true, true, true}},
      {"224.0.0.1", {true, true, true, true}},
      {"255.255.255.255", {true, true, true, true}},
      {"::", {true, true, true, true}},
      {"::127.0.0.1", {true, true, true, true}},
      {"::10.0.0.1", {true, true, true, true}},
      {"fe80::1", {true, true, true, true}},
      {"ff02::1", {true, true, true, true}},
      {"fc00::1", {true, true, true, true}},
      {"fd00:ec2::254", {true, true, true, true}},
      {"fd00:a9fe::1", {true, true, true, true}},
      {"fd00:c1::1", {true, true, true, true}},
      {"fd20:ce::254", {true, true, true, true}},
      {"64:ff9b::a00:1", {true, true, true, true}},
      {"64:ff9b::7f00:1", {true, true, true, true}},
      {"2002:a00:1::", {true, true, true, true}},
      {"::ffff:0:a00:1", {true, true, true, true}},
      {"2001:0:4136:e378:8000:63bf:f5ff:fffe", {true, true, true, true}},
      {"example.com", {false, false, false, false}},
      {"127.1", {false, false, false, false}},  // a host name here; judged after resolution
  };
  const FirstHopPolicy policies[] = {FirstHopPolicy::RefusePrivate, FirstHopPolicy::AllowLoopback,
                                     FirstHopPolicy::AllowInternalUnicast,
                                     FirstHopPolicy::AllowInternalUnicastAndLoopback};
  for (const auto& c : cases) {
    for (int i = 0; i < 4; ++i) {
      SCOPED_TRACE(std::string(c.host) + " under " + std::string(ng::to_string(policies[i])));
      EXPECT_EQ(ng::is_refused_host(policies[i], c.host), c.refused[i]);
      // Literals are judged a second time as addresses and must get the same verdict as their
      // text. Names skip this, so localhost is refused purely by name.
      if (auto address = ng::parse_host_ip(c.host)) {
        EXPECT_EQ(ng::policy_refuses_ip(policies[i], *address), c.refused[i]);
      }
    }
  }
}

// These names also end up in the CIDR error messages, so renaming one changes text that other
// tests compare exactly.
TEST(Policy, TextForms) {
  EXPECT_EQ(ng::to_string(FirstHopPolicy::RefusePrivate), "RefusePrivate");
  EXPECT_EQ(ng::to_string(FirstHopPolicy::AllowLoopback), "AllowLoopback");
  EXPECT_EQ(ng::to_string(FirstHopPolicy::AllowInternalUnicast), "AllowInternalUnicast");
  EXPECT_EQ(ng::to_string(FirstHopPolicy::AllowInternalUnicastAndLoopback),
            "AllowInternalUnicastAndLoopback");
  // Empty braces give an enum its zero value, so RefusePrivate, the strictest column in the table
  // above, has to keep that value for an unset policy to refuse the most.
  EXPECT_EQ(FirstHopPolicy{}, FirstHopPolicy::RefusePrivate);
}
