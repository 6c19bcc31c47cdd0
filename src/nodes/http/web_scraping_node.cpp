// WebScrapingNode: extracts texts from an HTML document, given as `html` or fetched with
// one GET from `url`, with a CSS selector: each matching element gives its text, its
// inner HTML or one of its attributes. Failures of the fetch and of the selector are
// reported in the outputs; only missing inputs and a refused target fail the execution.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include <fmt/format.h>

#include "async/blocking_pool.hpp"
#include "core/result_try.hpp"
#include "core/utf8.hpp"
#include "http/http_client.hpp"
#include "http/message.hpp"
#include "nodes/builtin_node.hpp"
#include "nodes/catalogue.hpp"
#include "formats/html/css_selector.hpp"
#include "formats/html/html_document.hpp"
#include "nodes/http/http_common.hpp"
#include "nodes/http/http_nodes.hpp"
#include "nodes/status_text.hpp"
#include "nodes/node_egress.hpp"
#include "url/parse_error.hpp"
#include "url/url.hpp"

namespace verided::nodes::http_nodes {

namespace {

using builtin::Describe;
using core::Value;
using core::ValueMap;
using workflow::NodeError;
using K = workflow::ParamType::Kind;

constexpr std::string_view kScrapeTypeName = "WebScrapingNode";
constexpr std::string_view kScrapeUserAgent = "verided-scraper/0.1";
constexpr std::chrono::seconds kScrapeTimeout{30};
// A page is read whole and parsed in memory; anything larger fails the fetch.
constexpr std::size_t kScrapeMaxBody = std::size_t{16} * 1024 * 1024;

using settings::SettingKind;
using settings::SettingRead;

// Zero is "no limit" by declaration; a negative limit (read as unsigned, no limit either) or
// one of another kind is refused rather than taken as one.
const workflow::NodeSettings& scrape_declared() {
  static const workflow::NodeSettings declared{{
      {.key = "url", .kind = SettingKind::Text, .description = "URL to fetch HTML from"},
      {.key = "html", .kind = SettingKind::Text, .description = "Raw HTML string to scrape"},
      {.key = "selector", .kind = SettingKind::Text, .description = "CSS selector to match elements", .required = true},
      {.key = "extract",
       .kind = SettingKind::Text,
       .description = "What to extract: text, html, or attribute name",
       .default_value = Value::from_str("text")},
      {.key = "limit",
       .kind = SettingKind::Count,
       .description = "Maximum number of results (0 = unlimited)",
       .default_value = Value(0)},
      node_egress::timeout_def("timeout_ms", "Time-out of the fetch in milliseconds",
                               std::chrono::duration_cast<std::chrono::milliseconds>(kScrapeTimeout)),
      node_egress::allow_private_targets_setting(),
  }};
  return declared;
}

std::vector<workflow::ParamDef> scrape_outputs(Describe describe) {
  return builtin::make_params(
      {{"results", workflow::ParamType::array_of(K::String), false, std::nullopt,
        "Extracted content from matching elements"},
       {"count", K::Integer, false, std::nullopt, "Number of matching elements"},
       {"success", K::Boolean, false, std::nullopt, "Whether the operation succeeded"},
       {"error", K::String, false, std::nullopt, "Error message if operation failed"}},
      describe);
}

ValueMap scrape_outputs_of(core::Array results) {
  ValueMap out;
  const auto count = static_cast<std::int64_t>(results.size());
  out.insert("results", std::move(results));
  out.insert("count", count);
  out.insert("success", true);
  return out;
}

ValueMap scrape_failure(std::string error) {
  ValueMap out;
  out.insert("results", core::Array());
  out.insert("count", 0);
  out.insert("success", false);
  out.insert("error", Value::from_string(std::move(error)));
  return out;
}

// The inputs an execution reads, besides the document source.
struct ScrapeRequest {
  std::string selector;
  std::string extract = "text";
  std::uint64_t limit = 0;  // 0: no limit
};

// The page at `url` as text, or the failure text to report.
// What the node's config fixes: the first-hop permission and the fetch's time-out.
struct ScrapeSettings {
  bool private_first_hop = false;
  std::chrono::milliseconds timeout = kScrapeTimeout;
};

async::Task<Result<std::string, std::string>> scrape_fetch(std::string url_text, ScrapeSettings settings) {
  const bool private_first_hop = settings.private_first_hop;
  http::HttpClientConfig config =
      node_egress::client_config(settings.timeout, node_egress::Redirects::Guarded, private_first_hop);
  config.max_response_body = kScrapeMaxBody;
  auto client = node_egress::build_client(std::move(config), "failed to build guarded HTTP client");
  if (!client) co_return std::unexpected(fmt::format("Failed to build HTTP client: {}", client.error().message()));
  // The target check has parsed this URL already.
  auto target = url::Url::parse(url_text);
  if (!target)
    co_return std::unexpected(fmt::format("HTTP request failed: {}", masked_url(url::message(target.error()))));
  http::Request request("GET", std::move(*target));
  request.headers.set("User-Agent", std::string(kScrapeUserAgent));
  auto opening = client->open(std::move(request));
  auto opened = co_await std::move(opening);
  if (!opened) co_return std::unexpected(fmt::format("HTTP request failed: {}", client_error_chain_text(opened.error())));
  if (opened->status() < 200 || opened->status() > 299)
    co_return std::unexpected(fmt::format("HTTP {} from {}", node_egress::status_text(opened->status()), masked_url(url_text)));
  auto reading = opened->read_to_end();
  auto body = co_await std::move(reading);
  if (!body) co_return std::unexpected(fmt::format("Failed to read response body: {}", client_error_chain_text(body.error())));
  if (core::utf8::is_valid(*body)) co_return std::move(*body);
  co_return core::utf8::replace_invalid(*body);
}

std::string scrape_extract_one(const formats::html::Element& element, const std::string& extract) {
  if (extract == "text") return element.text();
  if (extract == "html") return element.inner_html();
  return std::string(element.attribute(extract).value_or(std::string_view()));
}

// The selector is read only once the page is at hand: an invalid selector with a `url`
// still costs the request.
Result<core::Array, std::string> scrape_document(const std::string& page, const ScrapeRequest& request) {
  auto selector = formats::html::css::SelectorList::parse(request.selector);
  if (!selector) return std::unexpected(fmt::format("Invalid CSS selector: {}", selector.error().message()));
  auto document = formats::html::Document::parse(page);
  if (!document) return std::unexpected(std::move(document.error().message));
  core::Array results;
  for (const formats::html::Element& element : selector->select(*document, request.limit))
    results.push_back(Value::from_string(scrape_extract_one(element, request.extract)));
  return results;
}

// The whole execution. It holds the inputs and the permission, not the node.
async::Task<workflow::NodeResult> scrape(ValueMap inputs, ScrapeSettings fixed) {
  const bool private_first_hop = fixed.private_first_hop;
  VERIDED_CO_TRY(now, settings::read_when_run(scrape_declared(), inputs));
  inputs = ValueMap();
  ScrapeRequest request{.selector = now->text("selector").str(),
                        .extract = now->text("extract").str(),
                        .limit = now->count("limit")};

  std::string page;
  if (now->has("html")) {
    page = now->text("html").str();
  } else if (now->has("url")) {
    const core::SharedText& url = now->text("url");
    if (auto checked = node_egress::check_target_url(url, "url", private_first_hop); !checked)
      co_return std::unexpected(std::move(checked).error());
    auto fetching = scrape_fetch(url.str(), fixed);
    auto fetched = co_await std::move(fetching);
    if (!fetched) co_return scrape_failure(std::move(fetched).error());
    page = std::move(*fetched);
  } else {
    co_return std::unexpected(NodeError::missing_input("url or html"));
  }

  // Parsing and matching take time in proportion to the page; they run off the
  // runtime's workers.
  auto extracting = async::blocking([page = std::move(page), request = std::move(request)]() {
    return scrape_document(page, request);
  });
  auto extracted = co_await std::move(extracting);
  if (!extracted) co_return scrape_failure(std::move(extracted).error());
  co_return scrape_outputs_of(std::move(*extracted));
}

class WebScrapingNode final : public builtin::BuiltinNode {
 public:
  explicit WebScrapingNode(ScrapeSettings settings)
      : BuiltinNode(kScrapeTypeName, workflow::declared_inputs(scrape_declared(), true), scrape_outputs(Describe::Yes)),
        settings_(settings) {}

  async::Task<workflow::NodeResult> execute(ValueMap inputs, workflow::ExecutionContext) const override {
    return scrape(std::move(inputs), settings_);
  }

 private:
  ScrapeSettings settings_;
};

Result<std::unique_ptr<workflow::Node>, NodeError> make_web_scraping_node(ValueMap config) {
  VERIDED_TRY(made, settings::read_when_made(kScrapeTypeName, scrape_declared(), config));
  const bool permission = node_egress::first_hop_permission(*made);
  return std::make_unique<WebScrapingNode>(
      ScrapeSettings{permission, node_egress::timeout_millis(made->count("timeout_ms"))});
}

}  // namespace

std::unique_ptr<workflow::NodeFactory> web_scraping_factory() {
  return std::make_unique<catalogue::Factory>(
      settings::declared(catalogue::metadata(catalogue::row(kScrapeTypeName, "http"), {}, scrape_outputs(Describe::No)),
                         scrape_declared()),
      &make_web_scraping_node);
}

}  // namespace verided::nodes::http_nodes
