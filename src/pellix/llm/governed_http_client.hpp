// The governance gate on direct model egress: the LLM client's HTTP wrapper, which refuses
// to hand out a request builder while governance is required and the client was not
// explicitly opted out. The posture is read afresh at every test, so a change takes effect
// at the next request; only an opt-out of true lets traffic pass, unset and false alike
// refuse. The gate holds no state of its own.
//
// Thread-safe: the wrapper is read-only once the client is shared.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "http/http_client.hpp"
#include "http/message.hpp"
#include "url/url.hpp"

namespace verided::pellix::llm {

// The remedy the client gate appends to the posture's refusal header.
inline constexpr std::string_view kClientGateRemedy =
    "Remedies for the verided-pellix LlmClient, whose direct model egress this posture gates:\n"
    "(1) make the model call through a governed surface \u2014 a Pellix Agent or a GovernedAgentRuntime\n"
    "carrying the (governance, role_address) pair \u2014 instead of a bare LlmClient; or\n"
    "(2) construct the client with ungoverned=True to opt this latency/cost-sensitive path out of\n"
    "governance.";

// The governed distiller's remedy, for its construction-time check.
inline constexpr std::string_view kDistillerRemedy =
    "Remedies on the constructor you called (GovernedDistiller(...)): (1) pass\n"
    "distill_responses=[...] to build the DETERMINISTIC engine, whose mock clients make no real\n"
    "egress; or (2) pass ungoverned=True to opt this path out of governance. NOTE: the\n"
    "GovernedDistiller role_address kwarg routes the CONFIRM-LEDGER governance action, NOT\n"
    "egress \u2014 supplying it does NOT satisfy this posture.";

// The whole refusal text of the client gate (seven lines, no final line feed).
std::string client_gate_refusal();

class GovernedHttpClient {
 public:
  explicit GovernedHttpClient(std::shared_ptr<http::HttpClient> client) : client_(std::move(client)) {}

  // Nothing when traffic may pass, else the refusal text.
  std::optional<std::string> check_egress() const;
  // A request on the shared client, or the refusal text; nothing is built when refused.
  Result<http::Request, std::string> get(url::Url url) const;
  Result<http::Request, std::string> post(url::Url url) const;

  void set_ungoverned(bool ungoverned) { ungoverned_ = ungoverned; }
  std::optional<bool> ungoverned() const { return ungoverned_; }
  // The shared client that sends what the gate let through.
  const std::shared_ptr<http::HttpClient>& client() const { return client_; }

 private:
  std::shared_ptr<http::HttpClient> client_;
  std::optional<bool> ungoverned_;
};

// The governed distiller's live-client check, made once at its construction: a refusal
// text (header + distiller remedy) when governance is required and `ungoverned` is not
// true; otherwise the explicit opt-out is reported once per process for the distiller's
// site and nothing is returned.
std::optional<std::string> distiller_egress_check(std::optional<bool> ungoverned);

}  // namespace verided::pellix::llm
