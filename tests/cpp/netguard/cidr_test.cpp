/*
 * Checks the parsing of CIDR text and the sets of networks that narrow a first-hop policy.
 * parse_cidr yields a network or a CidrError, and FirstHopCidrSet::create parses its whole list
 * this way before holding each network against the policy. A finished set answers two questions:
 * admits looks at the networks alone, while refuses_host also applies the policy the set was built
 * with.
 */
#include "netguard/cidr.hpp"
#include "support/ip_literal.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ng = verided::netguard;
using ng::CidrError;
using ng::FirstHopPolicy;
using Kind = CidrError::Kind;

using verided::netguard::testing::ip;

TEST(ParseCidr, AcceptsNetworksInTheirTextForm) {
  struct Case {
    const char* text;
    // The normalised text: lower case, zeros compressed and no leading zero in the prefix, so /08
    // prints as /8.
    const char* form;
    const char* last;
  };
  const Case cases[] = {
      {"10.96.0.0/12", "10.96.0.0/12", "10.111.255.255"},
      {"0.0.0.0/0", "0.0.0.0/0", "255.255.255.255"},
      {"10.0.0.1/32", "10.0.0.1/32", "10.0.0.1"},
      {"10.0.0.0/08", "10.0.0.0/8", "10.255.255.255"},
      {"fd00::/8", "fd00::/8", "fdff:ffff:ffff:ffff:ffff:ffff:ffff:ffff"},
      {"FD00:0:0:0:0:0:0:0/16", "fd00::/16", "fd00:ffff:ffff:ffff:ffff:ffff:ffff:ffff"},
      {"fd12:3456::/36", "fd12:3456::/36", "fd12:3456:0fff:ffff:ffff:ffff:ffff:ffff"},
      {"::/0", "::/0", "ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff"},
      {"::1/128", "::1/128", "::1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto cidr = ng::parse_cidr(c.text);
    // The streamed message is evaluated only on failure, so error() is not called on a result that
    // holds a network.
    ASSERT_TRUE(cidr.has_value()) << cidr.error().message();
    EXPECT_EQ(cidr->to_string(), c.form);
    EXPECT_EQ(cidr->last(), ip(c.last));
    // Both ends belong to the network; for a /32 or /128 they are the same address.
    EXPECT_TRUE(cidr->contains(cidr->first()));
    EXPECT_TRUE(cidr->contains(cidr->last()));
  }
}

TEST(ParseCidr, RefusalsWithTheirMessages) {
  struct Case {
    const char* text;
    Kind kind;
  };
  // The last two rows fix the order of the checks. A prefix of 300 is refused before the mapped
  // test, but 129 gets past that and is reported as a mapped network, so the comparison with the
  // address length comes later.
  const Case cases[] = {
      {"10.0.0.0", Kind::Malformed},
      {"10.0.0.0/", Kind::Malformed},
      {"10.0.0.0/+8", Kind::Malformed},
      {"10.0.0.0/-8", Kind::Malformed},
      {"10.0.0.0/8 ", Kind::Malformed},
      {"10.0.0.0/8/8", Kind::Malformed},
      {"/8", Kind::Malformed},
      {"[fd00::]/8", Kind::Malformed},
      {"10.0.0.0./8", Kind::Malformed},
      {"010.0.0.0/8", Kind::Malformed},
      {"example.com/8", Kind::Malformed},
      {"10.0.0.0/33", Kind::PrefixTooLong},
      {"10.0.0.0/300", Kind::PrefixTooLong},
      {"10.0.0.0/99999999999999999999", Kind::PrefixTooLong},
      {"fd00::/129", Kind::PrefixTooLong},
      {"10.0.0.1/8", Kind::HostBitsSet},
      {"fd00::1/8", Kind::HostBitsSet},
      {"10.16.0.0/11", Kind::HostBitsSet},
      {"::ffff:10.0.0.0/104", Kind::Ipv4MappedNetwork},
      {"::ffff:0:0/96", Kind::Ipv4MappedNetwork},
      {"::ffff:10.0.0.0/300", Kind::PrefixTooLong},  // the prefix is checked first
      {"::ffff:10.0.0.0/129", Kind::Ipv4MappedNetwork},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto cidr = ng::parse_cidr(c.text);
    ASSERT_FALSE(cidr.has_value());
    EXPECT_EQ(cidr.error().kind, c.kind);
    // Parse errors quote the input exactly as written, not a normalised form.
    EXPECT_EQ(cidr.error().cidr, c.text);
  }

  EXPECT_EQ(ng::parse_cidr("10.0.0.0").error().message(),
            "malformed CIDR 10.0.0.0: expected <address>/<prefix>");
  EXPECT_EQ(ng::parse_cidr("10.0.0.0/33").error().message(),
            "CIDR 10.0.0.0/33: prefix longer than the address");
  EXPECT_EQ(ng::parse_cidr("10.0.0.1/8").error().message(),
            "CIDR 10.0.0.1/8: bits are set below the prefix; write the network address");
  EXPECT_EQ(ng::parse_cidr("::ffff:10.0.0.0/104").error().message(),
            "CIDR ::ffff:10.0.0.0/104: an IPv4-mapped IPv6 network; write it as an IPv4 CIDR");
}

TEST(FirstHopCidrSet, BuildingChecksEveryNetworkAgainstThePolicy) {
  struct Case {
    std::vector<std::string> cidrs;
    FirstHopPolicy policy;
    // Empty when the set must be built. The text inside is the normalised network for a policy
    // refusal, so FD00:0::/8 is reported as fd00::/8.
    std::optional<CidrError> error;
    // A null pointer means the wording is not compared for this row.
    const char* message;
  };
  const auto unicast = FirstHopPolicy::AllowInternalUnicast;
  const Case cases[] = {
      {{}, unicast, CidrError{Kind::EmptySet, ""},
       "empty first-hop CIDR set: it would admit no internal destination; omit it, or use "
       "RefusePrivate"},
      {{"8.8.8.0/24"}, unicast, CidrError{Kind::PublicCidr, "8.8.8.0/24"},
       "CIDR 8.8.8.0/24 is public: public destinations are never refused, so it narrows nothing"},
      {{"0.0.0.0/0"}, unicast, CidrError{Kind::NotAdmitted, "0.0.0.0/0", unicast},
       "CIDR 0.0.0.0/0 is not admitted by first-hop policy AllowInternalUnicast at both ends; the "
       "set can only narrow what the policy admits"},
      {{"127.0.0.0/8"}, unicast, CidrError{Kind::NotAdmitted, "127.0.0.0/8", unicast}, nullptr},
      {{"10.96.0.0/12"}, FirstHopPolicy::RefusePrivate,
       CidrError{Kind::NotAdmitted, "10.96.0.0/12", FirstHopPolicy::RefusePrivate},
       "CIDR 10.96.0.0/12 is not admitted by first-hop policy RefusePrivate at both ends; the set "
       "can only narrow what the policy admits"},
      // One end public, the other internal.
      {{"10.0.0.0/7"}, unicast, CidrError{Kind::NotAdmitted, "10.0.0.0/7", unicast}, nullptr},
      // Only the ends are judged: both ends of 172.0.0.0/8 are public.
      {{"172.0.0.0/8"}, unicast, CidrError{Kind::PublicCidr, "172.0.0.0/8"}, nullptr},
      {{"fc00::/7"}, unicast, CidrError{Kind::NotAdmitted, "fc00::/7", unicast}, nullptr},
      {{"fd00:ec2::/32"}, unicast, CidrError{Kind::NotAdmitted, "fd00:ec2::/32", unicast},
       nullptr},
      {{"FD00:0::/8"}, FirstHopPolicy::AllowLoopback,
       CidrError{Kind::NotAdmitted, "fd00::/8", FirstHopPolicy::AllowLoopback}, nullptr},
      // The first failure wins: parsing comes before the policy checks.
      {{"8.8.8.0/24", "10.0.0.1/8"}, unicast, CidrError{Kind::HostBitsSet, "10.0.0.1/8"}, nullptr},
      {{"10.96.0.0/12", "8.8.8.0/24", "127.0.0.0/8"}, unicast,
       CidrError{Kind::PublicCidr, "8.8.8.0/24"}, nullptr},
      {{"10.96.0.0/12"}, unicast, std::nullopt, nullptr},
      {{"fd00::/8", "192.168.0.0/16"}, unicast, std::nullopt, nullptr},
      {{"127.0.0.0/8", "::1/128"}, FirstHopPolicy::AllowLoopback, std::nullopt, nullptr},
      {{"127.0.0.0/8", "10.0.0.0/8"}, FirstHopPolicy::AllowInternalUnicastAndLoopback,
       std::nullopt, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.cidrs) + " under " + std::string(ng::to_string(c.policy)));
    auto set = ng::FirstHopCidrSet::create(c.cidrs, c.policy);
    if (!c.error) {
      ASSERT_TRUE(set.has_value()) << set.error().message();
      EXPECT_EQ(set->policy(), c.policy);
      EXPECT_EQ(set->cidrs().size(), c.cidrs.size());
      continue;
    }
    ASSERT_FALSE(set.has_value());
    // Compares the whole error, including the policy that a NotAdmitted error carries, not just
    // its kind.
    EXPECT_EQ(set.error(), *c.error);
    if (c.message != nullptr) {
      EXPECT_EQ(set.error().message(), c.message);
    }
  }
}

TEST(FirstHopCidrSet, AdmitsAndRefusesHosts) {
  auto set = ng::FirstHopCidrSet::create({"10.96.0.0/12", "fd12::/16"},
                                         FirstHopPolicy::AllowInternalUnicast);
  ASSERT_TRUE(set.has_value());

  struct Case {
    const char* host;
    // Not read for example.com and localhost, which have no address to pass to admits.
    bool admitted;  // admits(): only for IP literals
    bool refused;
  };
  const Case cases[] = {
      {"10.96.1.5", true, false},
      {"10.111.255.255", true, false},
      {"::ffff:10.96.1.5", true, false},
      {"8.8.8.8", true, false},
      {"2001:db8::1", true, false},
      {"fd12:3456::1", true, false},
      {"10.0.0.1", false, true},
      {"10.112.0.0", false, true},
      {"::ffff:10.0.0.1", false, true},
      {"fd00::1", false, true},
      {"192.168.1.1", false, true},
      {"127.0.0.1", false, true},
      {"169.254.169.254", false, true},
      // Host names other than loopback names are judged after resolution.
      {"example.com", true, false},
      {"localhost", true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.host);
    if (auto address = ng::parse_host_ip(c.host)) {
      EXPECT_EQ(set->admits(*address), c.admitted);
    }
    EXPECT_EQ(set->refuses_host(c.host), c.refused);
  }

  // The policy still refuses what the set's networks would otherwise cover.
  auto wide = ng::FirstHopCidrSet::create({"fd00::/8"}, FirstHopPolicy::AllowInternalUnicast);
  ASSERT_TRUE(wide.has_value());
  // admits alone is not the full verdict: it says yes here because fd00::/8 covers the address,
  // while refuses_host says no because the policy refuses it. Code that decides on a connection
  // needs both answers.
  EXPECT_TRUE(wide->admits(ip("fd00:ec2::254")));
  EXPECT_TRUE(wide->refuses_host("fd00:ec2::254"));
  // The same host was refused by the narrower set above, so here it is the wider network that lets
  // it through.
  EXPECT_FALSE(wide->refuses_host("fd00::1"));

  // Copies share one immutable list.
  ng::FirstHopCidrSet copy = *set;
  // Compares the addresses of the lists, not their contents, so a copy that duplicated the
  // networks would fail.
  EXPECT_EQ(&copy.cidrs(), &set->cidrs());
}
