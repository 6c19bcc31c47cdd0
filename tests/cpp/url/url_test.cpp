#include "url/url.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace url = verided::url;
using url::ParseError;

namespace {

struct Case {
  const char* input;
  const char* base;  // nullptr: no base
  std::optional<std::string> href;
  ParseError error = ParseError::EmptyHost;  // checked when href is nullopt
};

Case ok(const char* input, const char* href, const char* base = nullptr) {
  return {input, base, std::string(href)};
}
Case fails(const char* input, ParseError error, const char* base = nullptr) {
  return {input, base, std::nullopt, error};
}

void check(const Case& c) {
  SCOPED_TRACE(std::string("input: ") + c.input + (c.base ? std::string(" base: ") + c.base : ""));
  std::optional<url::Url> base;
  if (c.base != nullptr) {
    auto parsed = url::Url::parse(c.base);
    ASSERT_TRUE(parsed.has_value());
    base = *parsed;
  }
  auto result = url::Url::parse(c.input, base ? &*base : nullptr);
  if (!c.href) {
    ASSERT_FALSE(result.has_value()) << "parsed as " << result->href();
    EXPECT_EQ(result.error(), c.error) << url::message(result.error());
    return;
  }
  ASSERT_TRUE(result.has_value()) << url::message(result.error());
  EXPECT_EQ(result->href(), *c.href);
  // Serialisation is a fixed point: the href parses back to itself.
  auto again = url::Url::parse(result->href());
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(again->href(), *c.href);
}

}  // namespace

TEST(UrlParse, SpecialSchemesHostsAndPorts) {
  const Case cases[] = {
      ok("http://example.com", "http://example.com/"),
      ok("HTTP://EXAMPLE.COM:80/a", "http://example.com/a"),
      ok("https://example.com:0443/", "https://example.com/"),
      ok("http://example.com:00000000000000000080/", "http://example.com/"),
      ok("http://example.com:8080", "http://example.com:8080/"),
      ok("http://example.com:/", "http://example.com/"),
      ok("ws://example.com:80/", "ws://example.com/"),
      ok("wss://example.com:443/", "wss://example.com/"),
      ok("ftp://example.com:21/", "ftp://example.com/"),
      ok("https://example.com:80/", "https://example.com:80/"),
      ok("http://example.com?x", "http://example.com/?x"),
      ok("http:///example.com/", "http://example.com/"),
      ok("http:\\\\example.com\\a\\b", "http://example.com/a/b"),
      ok("\t\n http://exa\nmple.com/\r \x01", "http://example.com/"),
      ok("http://example.com./", "http://example.com./"),
      ok("http://ex%61mple.com/", "http://example.com/"),
      fails("http://example.com:65536/", ParseError::InvalidPort),
      fails("http://example.com:8a/", ParseError::InvalidPort),
      fails("sc://h:99999/", ParseError::InvalidPort),
      fails("http://user@/", ParseError::EmptyHost),
      fails("http://:80/", ParseError::EmptyHost),
      fails("http://", ParseError::EmptyHost),
      fails("http://exa mple.com/", ParseError::InvalidDomainCharacter),
      fails("http://ex%25ample.com/", ParseError::InvalidDomainCharacter),
      fails("http://a<b/", ParseError::InvalidDomainCharacter),
  };
  for (const auto& c : cases) check(c);
}

TEST(UrlParse, Ipv4HostsInEveryBrowserNotation) {
  const Case cases[] = {
      ok("http://0x7f.1/", "http://127.0.0.1/"),
      ok("http://127.1/", "http://127.0.0.1/"),
      ok("http://2130706433/", "http://127.0.0.1/"),
      ok("http://0177.0.0.1/", "http://127.0.0.1/"),
      ok("http://0x7F.0.0.0x1/", "http://127.0.0.1/"),
      ok("http://1.2.3.4./", "http://1.2.3.4/"),
      ok("http://256/", "http://0.0.1.0/"),
      ok("http://0xffffffff/", "http://255.255.255.255/"),
      ok("http://10.0.0.0x/", "http://10.0.0.0/"),
      fails("http://192.168.0.257/", ParseError::InvalidIpv4Address),
      fails("http://4294967296/", ParseError::InvalidIpv4Address),
      fails("http://0x100000000/", ParseError::InvalidIpv4Address),
      fails("http://1.2.3.4.5/", ParseError::InvalidIpv4Address),
      fails("http://example.1/", ParseError::InvalidIpv4Address),
      fails("http://1.2.3.08/", ParseError::InvalidIpv4Address),
      fails("http://256.1.1.1/", ParseError::InvalidIpv4Address),
      // Only special URLs read IPv4: an opaque host stays text.
      ok("sc://0x7f.1/", "sc://0x7f.1/"),
  };
  for (const auto& c : cases) check(c);
}

TEST(UrlParse, Ipv6HostsAreCompressed) {
  const Case cases[] = {
      ok("http://[::1]:8080/", "http://[::1]:8080/"),
      ok("http://[0:0:0:0:0:0:0:1]/", "http://[::1]/"),
      ok("http://[::ffff:192.168.0.1]/", "http://[::ffff:c0a8:1]/"),
      ok("http://[1:0:0:2:0:0:0:3]/", "http://[1:0:0:2::3]/"),
      ok("http://[1:0:0:2:0:0:3:4]/", "http://[1::2:0:0:3:4]/"),
      ok("http://[2001:DB8:0:0:1:0:0:1]/", "http://[2001:db8::1:0:0:1]/"),
      ok("http://[1:2:3:4:5:6:0:8]/", "http://[1:2:3:4:5:6:0:8]/"),
      ok("http://[::]/", "http://[::]/"),
      ok("sc://[fe80::1]/", "sc://[fe80::1]/"),
      fails("http://[::1/", ParseError::InvalidIpv6Address),
      fails("http://[::1]x/", ParseError::InvalidIpv6Address),
      fails("http://[1::2::3]/", ParseError::InvalidIpv6Address),
      fails("http://[::1.2.3.04]/", ParseError::InvalidIpv6Address),
      fails("http://[1:2:3:4:5:6:7:8:9]/", ParseError::InvalidIpv6Address),
      fails("http://[12345::]/", ParseError::InvalidIpv6Address),
      fails("http://[fe80::1%25eth0]/", ParseError::InvalidIpv6Address),
  };
  for (const auto& c : cases) check(c);
}

TEST(UrlParse, InternationalDomainNames) {
  const Case cases[] = {
      ok("http://B\xC3\xBC" "cher.example/", "http://xn--bcher-kva.example/"),
      ok("http://\xEF\xBC\xA5\xEF\xBC\xB8.com/", "http://ex.com/"),  // full-width letters
      ok("http://xn--bcher-kva.example/", "http://xn--bcher-kva.example/"),
      ok("http://fa\xC3\x9F.de/", "http://xn--fa-hia.de/"),  // non-transitional: sharp s kept
      ok("http://-x-.example/", "http://-x-.example/"),      // hyphens are not checked
      ok("http://%E2%98%83.example/", "http://xn--n3h.example/"),
      fails("http://xn--/", ParseError::IdnaError),
      fails("http://%ff.example/", ParseError::IdnaError),
      fails("http://\xE2\x80\x8D.example/", ParseError::IdnaError),  // a lone zero-width joiner
      // Non-special hosts are percent-encoded, not mapped.
      ok("sc://\xC3\x9F/", "sc://%C3%9F/"),
  };
  for (const auto& c : cases) check(c);
}

TEST(UrlParse, UserinfoPathQueryAndFragmentEncoding) {
  const Case cases[] = {
      ok("http://user:pa ss@example.com/", "http://user:pa%20ss@example.com/"),
      ok("http://user@@example.com/", "http://user%40@example.com/"),
      ok("http://us:er:x@example.com/", "http://us:er%3Ax@example.com/"),
      ok("http://:pass@example.com/", "http://:pass@example.com/"),
      ok("http://user:@example.com/", "http://user@example.com/"),
      ok("http://@example.com/", "http://example.com/"),
      ok("http://example.com/a b?c d#e f", "http://example.com/a%20b?c%20d#e%20f"),
      ok("http://example.com/{}`\"<>", "http://example.com/%7B%7D%60%22%3C%3E"),
      ok("http://example.com/?q='x'", "http://example.com/?q=%27x%27"),
      ok("sc://h/?q='x'", "sc://h/?q='x'"),
      ok("http://example.com/#a`b<c", "http://example.com/#a%60b%3Cc"),
      ok("http://example.com/%zz/\xC3\xA9", "http://example.com/%zz/%C3%A9"),
      ok("http://example.com/\xFF", "http://example.com/%EF%BF%BD"),
      ok("http://example.com/a?b?c#d#e", "http://example.com/a?b?c#d#e"),
  };
  for (const auto& c : cases) check(c);
}

TEST(UrlParse, PathNormalisation) {
  const Case cases[] = {
      ok("http://example.com/a/./b/../c", "http://example.com/a/c"),
      ok("http://example.com/a/b/../../../c", "http://example.com/c"),
      ok("http://example.com/a/.", "http://example.com/a/"),
      ok("http://example.com/a/..", "http://example.com/"),
      ok("http://example.com/%2e%2E/a/%2E", "http://example.com/a/"),
      ok("http://example.com/.%2e/x", "http://example.com/x"),
      ok("http://example.com/a\\..\\b", "http://example.com/b"),
      ok("sc://host/a/../b", "sc://host/b"),
      ok("sc://host/a\\..\\b", "sc://host/a\\..\\b"),
      ok("sc:/a/..//b", "sc:/.//b"),  // "/." keeps "//b" from reading as an authority
  };
  for (const auto& c : cases) check(c);
}

TEST(UrlParse, NonSpecialAndOpaquePaths) {
  const Case cases[] = {
      ok("foo://Host/", "foo://Host/"),
      ok("foo:/path", "foo:/path"),
      ok("foo://", "foo://"),
      ok("foo://h:0/", "foo://h:0/"),
      ok("mailto:User@Example.com", "mailto:User@Example.com"),
      ok("javascript:alert(1) ", "javascript:alert(1)"),
      ok("data:text/plain,a b", "data:text/plain,a b"),
      ok("sc:a ?b", "sc:a%20?b"),
      ok("sc:\x01\xC3\xA9", "sc:%01%C3%A9"),
      ok("urn:isbn:0451450523#x y", "urn:isbn:0451450523#x%20y"),
      fails("sc://a b/", ParseError::InvalidDomainCharacter),
      fails("sc://a^b/", ParseError::InvalidDomainCharacter),
  };
  for (const auto& c : cases) check(c);
}

TEST(UrlParse, FileUrls) {
  const Case cases[] = {
      ok("file:///etc/hosts", "file:///etc/hosts"),
      ok("file://localhost/etc/x", "file:///etc/x"),
      ok("file://LOCALHOST/etc/x", "file:///etc/x"),
      ok("file://host/share/f", "file://host/share/f"),
      ok("file:c:\\foo\\bar", "file:///c:/foo/bar"),
      ok("file:///C|/a", "file:///C:/a"),
      ok("file:///C:/a/../../b", "file:///C:/b"),
      ok("file://C:/a", "file:///C:/a"),
      ok("file:/tmp/x", "file:///tmp/x"),
      ok("b.txt", "file:///dir/b.txt", "file:///dir/a.txt"),
      ok("/x", "file:///C:/x", "file:///C:/dir/a"),
      ok("..", "file:///C:/", "file:///C:/"),
      ok("file:", "file:///dir/a.txt?q", "file:///dir/a.txt?q#f"),
  };
  for (const auto& c : cases) check(c);
}

TEST(UrlParse, RelativeReferences) {
  const char* base = "http://user:pw@example.com:8080/a/b/c?q#f";
  const Case cases[] = {
      ok("/x/y", "http://user:pw@example.com:8080/x/y", base),
      ok("d", "http://user:pw@example.com:8080/a/b/d", base),
      ok("../d", "http://user:pw@example.com:8080/a/d", base),
      ok("../../../../d", "http://user:pw@example.com:8080/d", base),
      ok("?x", "http://user:pw@example.com:8080/a/b/c?x", base),
      ok("#g", "http://user:pw@example.com:8080/a/b/c?q#g", base),
      ok("", "http://user:pw@example.com:8080/a/b/c?q", base),
      ok("//other.org/p", "http://other.org/p", base),
      ok("\\\\other.org\\p", "http://other.org/p", base),
      ok("http:d", "http://user:pw@example.com:8080/a/b/d", base),
      ok("https:host", "https://host/", base),
      ok("sc:rel", "sc:rel", base),
      ok("#frag", "mailto:x#frag", "mailto:x"),
      ok("/p", "sc://h/p", "sc://h/a/b"),
      fails("d", ParseError::RelativeUrlWithCannotBeABaseBase, "mailto:x"),
      fails("/path", ParseError::RelativeUrlWithoutBase),
      fails("", ParseError::RelativeUrlWithoutBase),
      fails("1http://x/", ParseError::RelativeUrlWithoutBase),
  };
  for (const auto& c : cases) check(c);
}

TEST(UrlParse, ComponentAccessors) {
  auto u = url::Url::parse("HTTPS://us%65r:p%20w@Example.COM:8443/a/b?x=1&y#frag");
  ASSERT_TRUE(u.has_value());
  EXPECT_EQ(u->scheme(), "https");
  EXPECT_TRUE(u->is_special());
  EXPECT_EQ(u->username(), "us%65r");
  EXPECT_EQ(u->password(), "p%20w");
  EXPECT_TRUE(u->has_credentials());
  ASSERT_TRUE(u->host().has_value());
  EXPECT_EQ(u->host()->kind(), url::HostKind::Domain);
  EXPECT_EQ(u->hostname(), "example.com");
  EXPECT_EQ(u->port(), 8443);
  EXPECT_EQ(u->port_or_default(), 8443);
  EXPECT_EQ(u->path(), "/a/b");
  EXPECT_EQ(u->path_segments(), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(u->query(), "x=1&y");
  EXPECT_EQ(u->fragment(), "frag");
  EXPECT_EQ(u->path_and_query(), "/a/b?x=1&y");
  EXPECT_EQ(u->href_without_fragment(), "https://us%65r:p%20w@example.com:8443/a/b?x=1&y");

  auto plain = url::Url::parse("http://[::1]/");
  ASSERT_TRUE(plain.has_value());
  EXPECT_EQ(plain->host()->kind(), url::HostKind::Ipv6);
  EXPECT_EQ(plain->hostname(), "[::1]");
  EXPECT_EQ(plain->port(), std::nullopt);
  EXPECT_EQ(plain->port_or_default(), 80);
  EXPECT_FALSE(plain->query().has_value());
  EXPECT_FALSE(plain->fragment().has_value());
  EXPECT_EQ(plain->href_without_fragment(), plain->href());

  auto empty_query = url::Url::parse("sc://h?#");
  ASSERT_TRUE(empty_query.has_value());
  EXPECT_EQ(empty_query->query(), "");
  EXPECT_EQ(empty_query->fragment(), "");
  EXPECT_EQ(empty_query->path(), "");
  EXPECT_EQ(empty_query->path_and_query(), "?");
  EXPECT_EQ(empty_query->port_or_default(), std::nullopt);

  auto opaque = url::Url::parse("mailto:a@b");
  ASSERT_TRUE(opaque.has_value());
  EXPECT_TRUE(opaque->has_opaque_path());
  EXPECT_FALSE(opaque->host().has_value());
  EXPECT_EQ(opaque->path(), "a@b");
  EXPECT_TRUE(opaque->path_segments().empty());

  auto file = url::Url::parse("file:///tmp/x");
  ASSERT_TRUE(file.has_value());
  EXPECT_EQ(file->host()->kind(), url::HostKind::Empty);
}

TEST(UrlParse, ErrorMessages) {
  EXPECT_EQ(url::message(ParseError::RelativeUrlWithoutBase), "relative URL without a base");
  EXPECT_EQ(url::message(ParseError::InvalidPort), "invalid port number");
  EXPECT_EQ(url::message(ParseError::EmptyHost), "empty host");
  EXPECT_EQ(url::message(ParseError::InvalidIpv6Address), "invalid IPv6 address");
}
