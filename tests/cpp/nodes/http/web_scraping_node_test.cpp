// WebScrapingNode: extraction from given HTML, fetching from a loopback server (status,
// body limit, User-Agent), the failures it reports in its outputs and the ones that end
// the execution, and the first-hop egress posture.
#include <gtest/gtest.h>

#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "nodes/http/http_nodes.hpp"
#include "support/node_driver.hpp"
#include "support/test_server.hpp"

namespace verided::nodes::http_nodes {
namespace {

using core::Array;
using core::Value;
using core::ValueMap;
using testing::error_of;
using testing::make_node;
using testing::run;
using verided::testing::ServerReply;
using verided::testing::ServerRequest;
using verided::testing::TestServer;

constexpr const char* kTwoParagraphs = "<p>a</p><p>b<i>c</i></p>";
constexpr std::size_t kBodyLimit = std::size_t{16} * 1024 * 1024;

ValueMap succeeded(Array results) {
  const auto count = static_cast<std::int64_t>(results.size());
  return ValueMap{{"results", std::move(results)}, {"count", count}, {"success", true}};
}

ValueMap reported(std::string error) {
  return ValueMap{{"results", Array()}, {"count", 0}, {"success", false}, {"error", std::move(error)}};
}

std::string url_of(const TestServer& server, std::string_view path = "/page") {
  return fmt::format("http://127.0.0.1:{}{}", server.port(), path);
}

// Sets an environment variable for one test and puts the old value back.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value != nullptr)
      setenv(name, value, 1);
    else
      unsetenv(name);
  }
  ~ScopedEnv() {
    if (old_)
      setenv(name_, old_->c_str(), 1);
    else
      unsetenv(name_);
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* name_;
  std::optional<std::string> old_;
};

constexpr const char* kPosture = "VERIDED_EGRESS_REFUSE_PRIVATE";

// A page server that keeps the requests it saw.
class PageServer {
 public:
  explicit PageServer(ServerReply reply)
      : server_([this, reply](const ServerRequest& request) {
          std::lock_guard lock(mutex_);
          seen_.push_back(request);
          return reply;
        }) {}

  std::string url() const { return url_of(server_); }
  std::vector<ServerRequest> seen() {
    std::lock_guard lock(mutex_);
    return seen_;
  }

 private:
  std::mutex mutex_;
  std::vector<ServerRequest> seen_;
  TestServer server_;  // last: stopped before what its handler touches
};

class WebScraping : public ::testing::Test {
 protected:
  ScopedEnv posture_{kPosture, nullptr};
  std::unique_ptr<workflow::NodeFactory> factory_ = web_scraping_factory();
  std::unique_ptr<workflow::Node> node_ = make_node(*factory_);
};

struct ExtractCase {
  const char* name;
  ValueMap inputs;
  ValueMap expected;
};

TEST_F(WebScraping, ExtractsFromGivenHtml) {
  const ExtractCase cases[] = {
      {"text", {{"html", kTwoParagraphs}, {"selector", "p"}}, succeeded({"a", "bc"})},
      {"inner html", {{"html", kTwoParagraphs}, {"selector", "p"}, {"extract", "html"}}, succeeded({"a", "b<i>c</i>"})},
      {"attribute", {{"html", "<a href=x>1</a><a>2</a>"}, {"selector", "a"}, {"extract", "href"}}, succeeded({"x", ""})},
      {"extract names an attribute unless exactly text",
       {{"html", "<p text=t>a</p>"}, {"selector", "p"}, {"extract", "Text"}}, succeeded({""})},
      {"limit 1", {{"html", kTwoParagraphs}, {"selector", "p"}, {"limit", 1}}, succeeded({"a"})},
      {"limit 0", {{"html", kTwoParagraphs}, {"selector", "p"}, {"limit", 0}}, succeeded({"a", "bc"})},
      {"text of script and style, untrimmed",
       {{"html", "<div> x <script>s</script><style>t</style></div>"}, {"selector", "div"}}, succeeded({" x st"})},
      {"empty html", {{"html", ""}, {"selector", "p"}}, succeeded({})},
      {"no match", {{"html", kTwoParagraphs}, {"selector", "table"}}, succeeded({})},
      {"invalid selector", {{"html", kTwoParagraphs}, {"selector", "p["}},
       reported("Invalid CSS selector: unexpected end of input in attribute selector at position 2")},
  };
  for (const ExtractCase& c : cases) {
    auto out = run(*node_, c.inputs);
    ASSERT_TRUE(out) << c.name << ": " << error_of(out);
    EXPECT_EQ(*out, c.expected) << c.name;
  }
  // A negative limit (read as unsigned, no limit) or one of another kind is refused, never
  // taken as "no limit".
  const std::pair<Value, std::string> refused[] = {{Value(-1), "-1"},
                                                   {Value(1.0), "a float (value not shown)"},
                                                   {Value("1"), "a string (value not shown)"},
                                                   {Value(true), "a boolean (value not shown)"}};
  for (const auto& [limit, got] : refused)
    EXPECT_EQ(error_of(run(*node_, {{"html", kTwoParagraphs}, {"selector", "p"}, {"limit", limit}})),
              "invalid input 'limit': expected a non-negative integer, got " + got);
}

TEST_F(WebScraping, MissingInputsEndTheExecution) {
  const struct {
    ValueMap inputs;
    bool missing;
    const char* message;
  } cases[] = {
      // The selector is looked at first, before any document source.
      {{{"url", "ftp://nowhere"}, {"html", kTwoParagraphs}}, true, "missing required input: selector"},
      {{{"selector", 3}, {"html", kTwoParagraphs}}, false,
       "invalid input 'selector': expected a string, got an integer (value not shown)"},
      {{{"selector", "p"}}, true, "missing required input: url or html"},
      {{{"selector", "p"}, {"html", Value()}, {"url", Value()}}, true, "missing required input: url or html"},
      {{{"selector", "p"}, {"html", 1}, {"url", Value()}}, false,
       "invalid input 'html': expected a string, got an integer (value not shown)"},
  };
  for (const auto& c : cases) {
    auto out = run(*node_, c.inputs);
    ASSERT_FALSE(out) << c.inputs.debug();
    EXPECT_EQ(out.error().is<workflow::node_errors::MissingInput>(), c.missing) << c.inputs.debug();
    EXPECT_EQ(out.error().message(), c.message) << c.inputs.debug();
  }
}

TEST_F(WebScraping, FetchesThePageWithOneGet) {
  PageServer server(ServerReply{200, {{"Content-Type", "text/html; charset=utf-8"}}, "<ul><li>1</li><li>2</li></ul>"});
  auto out = run(*node_, ValueMap{{"url", server.url()}, {"selector", "li"}});
  ASSERT_TRUE(out) << error_of(out);
  EXPECT_EQ(*out, succeeded({"1", "2"}));
  const auto seen = server.seen();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "GET");
  EXPECT_EQ(seen[0].target, "/page");
  EXPECT_EQ(seen[0].header("user-agent"), "verided-scraper/0.1");
}

TEST_F(WebScraping, HtmlGoesBeforeUrlAndMustBeText) {
  PageServer server(ServerReply{200, {}, "<p>fetched</p>"});
  auto given = run(*node_, ValueMap{{"url", server.url()}, {"html", "<p>given</p>"}, {"selector", "p"}});
  ASSERT_TRUE(given) << error_of(given);
  EXPECT_EQ(*given, succeeded({"given"}));
  EXPECT_TRUE(server.seen().empty());

  // Html of another kind is refused before anything is fetched, never passed over for the url.
  EXPECT_EQ(error_of(run(*node_, ValueMap{{"url", server.url()}, {"html", 7}, {"selector", "p"}})),
            "invalid input 'html': expected a string, got an integer (value not shown)");
  EXPECT_TRUE(server.seen().empty());
}

TEST_F(WebScraping, ReportsAStatusOutside2xxWithItsReasonPhrase) {
  const struct {
    int status;
    const char* status_text;
  } cases[] = {{500, "500 Internal Server Error"}, {404, "404 Not Found"}, {302, "302 Found"}, {599, "599"}};
  for (const auto& c : cases) {
    PageServer server(ServerReply{c.status, {}, "<p>error page</p>"});
    auto out = run(*node_, ValueMap{{"url", server.url()}, {"selector", "p"}});
    ASSERT_TRUE(out) << error_of(out);
    EXPECT_EQ(*out, reported(fmt::format("HTTP {} from {}", c.status_text, server.url())));
  }
}

TEST_F(WebScraping, AnInvalidSelectorStillCostsTheRequest) {
  PageServer server(ServerReply{200, {}, "<p>x</p>"});
  auto out = run(*node_, ValueMap{{"url", server.url()}, {"selector", "p:hover"}});
  ASSERT_TRUE(out) << error_of(out);
  EXPECT_EQ(*out, reported("Invalid CSS selector: unsupported pseudo-class ':hover' at position 1"));
  EXPECT_EQ(server.seen().size(), 1u);
}

TEST_F(WebScraping, ReadsBodiesUpToTheLimitAndNoFurther) {
  std::string at_limit = "<p></p>";
  at_limit.resize(kBodyLimit, 'x');
  PageServer fits(ServerReply{200, {}, at_limit});
  auto out = run(*node_, ValueMap{{"url", fits.url()}, {"selector", "p"}});
  ASSERT_TRUE(out) << error_of(out);
  EXPECT_EQ(*out, succeeded({""}));

  PageServer too_large(ServerReply{200, {}, at_limit + "x"});
  out = run(*node_, ValueMap{{"url", too_large.url()}, {"selector", "p"}});
  ASSERT_TRUE(out) << error_of(out);
  const std::string error = out->find("error") ? out->find("error")->as_string().str() : "";
  EXPECT_TRUE(error.starts_with("Failed to read response body: ")) << error;
  EXPECT_NE(error.find("16777216"), std::string::npos) << error;
  EXPECT_EQ(*out->find("success"), Value(false));
}

TEST_F(WebScraping, ReportsARequestThatCannotBeSent) {
  std::string url;
  {
    TestServer closed([](const ServerRequest&) { return ServerReply{}; });
    url = url_of(closed);
  }
  auto out = run(*node_, ValueMap{{"url", url}, {"selector", "p"}});
  ASSERT_TRUE(out) << error_of(out);
  const std::string error = out->find("error") ? out->find("error")->as_string().str() : "";
  EXPECT_TRUE(error.starts_with("HTTP request failed: ")) << error;
  EXPECT_EQ(*out->find("count"), Value(0));
}

TEST_F(WebScraping, UnderThePostureALoopbackTargetNeedsThePermission) {
  PageServer server(ServerReply{200, {}, "<p>inside</p>"});
  ScopedEnv posture(kPosture, "1");

  auto refusing = make_node(*factory_);
  auto refused = run(*refusing, ValueMap{{"url", server.url()}, {"selector", "p"}});
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().is<workflow::node_errors::InvalidInput>());
  EXPECT_EQ(refused.error().message(),
            "invalid input 'url': expected a public destination, or `allow_private_targets: true` on this node, "
            "got the internal network address '127.0.0.1'");
  EXPECT_TRUE(server.seen().empty());

  // A value given as an input is not the configuration key and changes nothing.
  auto ignored = run(*refusing, ValueMap{{"url", server.url()}, {"selector", "p"}, {"allow_private_targets", true}});
  EXPECT_FALSE(ignored);

  auto permitted = make_node(*factory_, ValueMap{{"allow_private_targets", true}});
  auto fetched = run(*permitted, ValueMap{{"url", server.url()}, {"selector", "p"}});
  ASSERT_TRUE(fetched) << error_of(fetched);
  EXPECT_EQ(*fetched, succeeded({"inside"}));
  EXPECT_EQ(server.seen().size(), 1u);
}

TEST_F(WebScraping, DeclaresItsPorts) {
  const auto names = [](const std::vector<workflow::ParamDef>& params) {
    std::string out;
    for (const auto& p : params) out += fmt::format("{}{}{} ", p.name.str(), p.required ? "*" : "", p.description ? "+" : "");
    return out;
  };
  EXPECT_EQ(names(factory_->metadata().inputs), "url html selector* extract limit ");
  EXPECT_EQ(names(factory_->metadata().outputs), "results count success error ");
  EXPECT_EQ(names(node_->input_params()), "url+ html+ selector*+ extract+ limit+ ");
  EXPECT_EQ(names(factory_->metadata().config), "timeout_ms allow_private_targets allow_unknown_config_keys ");
  EXPECT_EQ(names(node_->output_params()), "results+ count+ success+ error+ ");
  EXPECT_EQ(node_->type_name(), "WebScrapingNode");
}

}  // namespace
}  // namespace verided::nodes::http_nodes
