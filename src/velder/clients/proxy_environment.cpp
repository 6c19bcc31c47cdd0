/*
 * Reads proxy settings from environment variables and turns them into a rule that picks a proxy,
 * or none, for a target URL. The variables are read once, when the rule is made, and the rule owns
 * the result, so later changes to the environment do not reach it. For each target the scheme
 * selects the proxy, and then the first matching no_proxy entry cancels it.
 */
#include "velder/clients/proxy_environment.hpp"

#include <cstdlib>
#include <string_view>
#include <vector>

#include "netguard/address.hpp"
#include "netguard/cidr.hpp"

namespace verided::velder::clients {

namespace {

std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v == nullptr ? std::string() : std::string(v);
}

std::string first_set(std::initializer_list<const char*> names) {
  for (const char* n : names) {
    if (auto v = env(n); !v.empty()) return v;
  }
  return {};
}

std::string lower_ascii(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

std::optional<url::Url> proxy_url(std::string text) {
  if (text.empty()) return std::nullopt;
  if (text.find("://") == std::string::npos) text = "http://" + text;
  auto parsed = url::Url::parse(text);
  if (!parsed || parsed->scheme() != "http" || !parsed->host()) return std::nullopt;
  return std::move(*parsed);
}

bool entry_matches(std::string_view entry, const std::string& host) {
  if (entry == "*") return true;
  if (auto ip = netguard::parse_host_ip(host)) {
    if (entry.find('/') != std::string_view::npos) {
      auto cidr = netguard::parse_cidr(entry);
      return cidr && cidr->contains(*ip);
    }
    auto listed = netguard::parse_host_ip(entry);
    return listed && *listed == *ip;
  }
  // Both *.example.com and .example.com are reduced to example.com, so they match the bare domain
  // as well.
  if (entry.starts_with("*.")) entry.remove_prefix(2);
  if (entry.starts_with(".")) entry.remove_prefix(1);
  if (entry.empty()) return false;
  if (host == entry) return true;
  // The dot before the suffix is required: api.example.com matches example.com, but notexample.com
  // does not.
  return host.size() > entry.size() && host.ends_with(entry) &&
         host[host.size() - entry.size() - 1] == '.';
}

}  // namespace

ProxyEnvironment ProxyEnvironment::read() {
  ProxyEnvironment out;
  const std::string all = first_set({"all_proxy", "ALL_PROXY"});
  std::string http = env("http_proxy");
  // Under CGI, a request's Proxy header arrives as HTTP_PROXY, so the upper-case name is ignored
  // when REQUEST_METHOD is set.
  if (http.empty() && env("REQUEST_METHOD").empty()) http = env("HTTP_PROXY");
  if (http.empty()) http = all;
  std::string https = first_set({"https_proxy", "HTTPS_PROXY"});
  if (https.empty()) https = all;
  out.http = proxy_url(std::move(http));
  out.https = proxy_url(std::move(https));
  out.no_proxy = lower_ascii(first_set({"no_proxy", "NO_PROXY"}));
  return out;
}

std::optional<url::Url> ProxyEnvironment::proxy_for(const url::Url& target) const {
  const auto& chosen = target.scheme() == "https" ? https : http;
  if (!chosen || !target.host()) return std::nullopt;
  std::string host = lower_ascii(http::host_text(*target.host()));
  // A fully qualified name such as example.com. then matches entries written without the final
  // dot.
  if (host.ends_with('.')) host.pop_back();
  std::string_view rest = no_proxy;
  while (!rest.empty()) {
    const auto comma = rest.find(',');
    const std::string_view entry = trim(rest.substr(0, comma));
    rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
    if (!entry.empty() && entry_matches(entry, host)) return std::nullopt;
  }
  return chosen;
}

http::ProxyRule proxy_rule_from_environment() {
  auto settings = ProxyEnvironment::read();
  if (settings.empty()) return nullptr;
  return [settings = std::move(settings)](const url::Url& target) { return settings.proxy_for(target); };
}

}  // namespace verided::velder::clients
