#include "url/host.hpp"
#include "url/idna.hpp"
#include "url/ip_address.hpp"
#include "url/percent_encoding.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace url = verided::url;

TEST(Ipv6Text, ParseStrictFormsAndSerialise) {
  struct Case {
    const char* text;
    const char* rfc5952;  // nullptr: does not parse
    const char* url_form;
  };
  const Case cases[] = {
      {"::", "::", "::"},
      {"::1", "::1", "::1"},
      {"1::", "1::", "1::"},
      {"0:0:0:0:0:0:0:1", "::1", "::1"},
      {"2001:DB8::0:1", "2001:db8::1", "2001:db8::1"},
      {"2001:db8:0:1:0:0:0:1", "2001:db8:0:1::1", "2001:db8:0:1::1"},
      {"2001:db8:0:0:1:0:0:1", "2001:db8::1:0:0:1", "2001:db8::1:0:0:1"},
      {"1:0:2:3:4:5:6:7", "1:0:2:3:4:5:6:7", "1:0:2:3:4:5:6:7"},
      {"::ffff:10.0.0.1", "::ffff:10.0.0.1", "::ffff:a00:1"},
      {"::ffff:a00:1", "::ffff:10.0.0.1", "::ffff:a00:1"},
      {"::5.6.7.8", "::506:708", "::506:708"},
      {"64:ff9b::127.0.0.1", "64:ff9b::7f00:1", "64:ff9b::7f00:1"},
      {"1:2:3:4:5:6:1.2.3.4", "1:2:3:4:5:6:102:304", "1:2:3:4:5:6:102:304"},
      {"", nullptr, nullptr},
      {":", nullptr, nullptr},
      {":1", nullptr, nullptr},
      {"1:", nullptr, nullptr},
      {"1::2::3", nullptr, nullptr},
      {"1:2:3:4:5:6:7", nullptr, nullptr},
      {"1:2:3:4:5:6:7:8:9", nullptr, nullptr},
      {"1:2:3:4:5:6:7:1.2.3.4", nullptr, nullptr},
      {"12345::", nullptr, nullptr},
      {"::1.2.3", nullptr, nullptr},
      {"::1.2.3.4.5", nullptr, nullptr},
      {"::1.2.3.256", nullptr, nullptr},
      {"::01.2.3.4", nullptr, nullptr},
      {"[::1]", nullptr, nullptr},
      {"fe80::1%eth0", nullptr, nullptr},
      {"::g", nullptr, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto a = url::parse_ipv6(c.text);
    if (c.rfc5952 == nullptr) {
      EXPECT_FALSE(a.has_value());
      continue;
    }
    ASSERT_TRUE(a.has_value());
    EXPECT_EQ(a->to_string(), c.rfc5952);
    EXPECT_EQ(url::serialize_ipv6_compressed(*a), c.url_form);
    EXPECT_EQ(url::Ipv6Address::from_octets(a->octets()), *a);
  }
}

TEST(Ipv4Text, DottedQuadIsStrict) {
  EXPECT_EQ(url::parse_ipv4_dotted("127.0.0.1")->value, 0x7f000001u);
  EXPECT_EQ(url::parse_ipv4_dotted("255.255.255.255")->value, 0xffffffffu);
  EXPECT_EQ(url::parse_ipv4_dotted("0.0.0.0")->to_string(), "0.0.0.0");
  for (const char* text : {"127.1", "0x7f.0.0.1", "0177.0.0.1", "10.0.0.01", "256.0.0.1",
                           "1.2.3.4.", "1.2.3.4.5", "1..2.3", "", " 1.2.3.4", "1.2.3.-4",
                           "2130706433", "1.2.3.4a"}) {
    EXPECT_FALSE(url::parse_ipv4_dotted(text).has_value()) << text;
  }
  auto a = url::Ipv4Address::from_octets({192, 168, 1, 2});
  EXPECT_EQ(a.to_string(), "192.168.1.2");
  EXPECT_EQ(a.octets(), (std::array<std::uint8_t, 4>{192, 168, 1, 2}));
}

TEST(HostParse, KindsAndSerialisation) {
  auto domain = url::parse_host("EXAMPLE.com", false);
  ASSERT_TRUE(domain.has_value());
  EXPECT_EQ(domain->kind(), url::HostKind::Domain);
  EXPECT_EQ(domain->text(), "example.com");

  auto v4 = url::parse_host("0x7f.1", false);
  ASSERT_TRUE(v4.has_value());
  EXPECT_EQ(v4->kind(), url::HostKind::Ipv4);
  EXPECT_EQ(v4->serialize(), "127.0.0.1");
  EXPECT_TRUE(v4->is_ip());

  auto v6 = url::parse_host("[::FFFF:127.0.0.1]", false);
  ASSERT_TRUE(v6.has_value());
  EXPECT_EQ(v6->kind(), url::HostKind::Ipv6);
  EXPECT_EQ(v6->serialize(), "[::ffff:7f00:1]");
  EXPECT_EQ(v6->ipv6_address().to_string(), "::ffff:127.0.0.1");

  auto opaque = url::parse_host("Ex%41mple", true);
  ASSERT_TRUE(opaque.has_value());
  EXPECT_EQ(opaque->kind(), url::HostKind::Opaque);
  EXPECT_EQ(opaque->serialize(), "Ex%41mple");

  EXPECT_EQ(url::parse_host("", true)->kind(), url::HostKind::Empty);
  EXPECT_EQ(url::parse_host("", false).error(), url::ParseError::EmptyHost);
  EXPECT_EQ(url::parse_host("[::1", false).error(), url::ParseError::InvalidIpv6Address);
  EXPECT_EQ(url::parse_host("a%00b", false).error(), url::ParseError::InvalidDomainCharacter);
}

TEST(Idna, DomainToAscii) {
  struct Case {
    const char* input;
    std::optional<std::string> ascii;
  };
  const Case cases[] = {
      {"example.COM", "example.com"},
      {"B\xC3\xBC" "cher.example", "xn--bcher-kva.example"},
      {"XN--BCHER-KVA.example", "xn--bcher-kva.example"},
      {"\xE3\x80\x82" "a", ".a"},          // ideographic full stop is a dot
      {"a\xC2\xAD" "b", "ab"},              // soft hyphen maps to nothing
      {"under_score.example", "under_score.example"},
      {"xn--", std::nullopt},
      {"\xC2\xAD", std::nullopt},           // maps to the empty string
      {"\xEF\xBF\xBD", std::nullopt},      // U+FFFD is disallowed
      {"a\xE2\x80\x8D" "b", std::nullopt}, // joiner outside its context
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(url::domain_to_ascii(c.input), c.ascii);
  }
}

TEST(PercentEncoding, SetsNestAndDecodeIsLenient) {
  EXPECT_EQ(url::percent_encode("a b/c?d", url::EncodeSet::Path), "a%20b/c%3Fd");
  EXPECT_EQ(url::percent_encode("a b/c?d", url::EncodeSet::Userinfo), "a%20b%2Fc%3Fd");
  EXPECT_EQ(url::percent_encode("a&b+c%", url::EncodeSet::Component), "a%26b%2Bc%25");
  EXPECT_EQ(url::percent_encode("(~)!", url::EncodeSet::FormUrlencoded), "%28%7E%29%21");
  EXPECT_EQ(url::percent_encode("\x7f\xC3\xA9", url::EncodeSet::C0Control), "%7F%C3%A9");
  EXPECT_EQ(url::percent_decode("%41%2x%%4a%4"), "A%2x%J%4");
}
