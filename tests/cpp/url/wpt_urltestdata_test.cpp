// The parser against the web-platform-tests URL cases kept in tests/data/url: every case
// parses to its expected href (and host name and port), or fails where the case says so.
// The copy predates one change of the standard, which the parser follows: "^" in a path is
// percent-encoded. The two cases it touches carry their current href here.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "core/json/reader.hpp"
#include "url/url.hpp"

namespace {

namespace json = verided::core::json;
namespace url = verided::url;

json::Json load_cases() {
  std::ifstream in(std::string(VERIDED_TEST_DATA_DIR) + "/url/urltestdata.json", std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  auto cases = json::parse(text.str());
  if (!cases || !cases->is_array()) throw std::runtime_error("urltestdata.json does not read as a JSON array");
  return std::move(*cases);
}

std::string text_of(const json::Json& c, std::string_view key) {
  const json::Json* member = c.find(key);
  return member != nullptr && member->is_string() ? member->as_string() : std::string();
}

struct Changed {
  std::string_view input;
  std::string_view href;
};
constexpr Changed kChangedSince[] = {
    {R"(foo://host/ !"$%&'()*+,-./:;<=>@[\]^_`{|}~)", R"(foo://host/%20!%22$%&'()*+,-./:;%3C=%3E@[\]%5E_%60%7B|%7D~)"},
    {R"(wss://host/ !"$%&'()*+,-./:;<=>@[\]^_`{|}~)", R"(wss://host/%20!%22$%&'()*+,-./:;%3C=%3E@[/]%5E_%60%7B|%7D~)"},
};

std::string expected_href(const json::Json& c) {
  const std::string input = text_of(c, "input");
  for (const Changed& changed : kChangedSince)
    if (changed.input == input) return std::string(changed.href);
  return text_of(c, "href");
}

// An empty text when the case holds, else what went wrong.
std::string check_case(const json::Json& c) {
  const std::string input = text_of(c, "input");
  std::optional<url::Url> base;
  if (const json::Json* b = c.find("base"); b != nullptr && b->is_string()) {
    auto parsed = url::Url::parse(b->as_string());
    if (!parsed) return (c.find("failure") != nullptr) ? std::string() : "the base does not parse";
    base = std::move(*parsed);
  }
  auto parsed = url::Url::parse(input, base ? &*base : nullptr);
  if ((c.find("failure") != nullptr)) return parsed ? "parsed as " + parsed->href() + " where it must fail" : std::string();
  if (!parsed) return "failed: " + std::string(url::message(parsed.error()));
  if (parsed->href() != expected_href(c)) return "href " + parsed->href();
  if (parsed->hostname() != text_of(c, "hostname")) return "hostname " + parsed->hostname();
  const std::string port = parsed->port() ? std::to_string(*parsed->port()) : std::string();
  if (port != text_of(c, "port")) return "port " + port;
  return {};
}

TEST(UrlWebPlatformTests, EveryCaseHolds) {
  const json::Json cases = load_cases();
  std::size_t checked = 0;
  for (const json::Json& c : cases.as_array()) {
    if (!c.is_object()) continue;  // comment lines
    ++checked;
    const std::string problem = check_case(c);
    EXPECT_TRUE(problem.empty()) << "input [" << text_of(c, "input") << "] base [" << text_of(c, "base")
                                 << "]: " << problem;
  }
  EXPECT_GT(checked, 600u);
}

}  // namespace
