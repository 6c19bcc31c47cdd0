// Helpers of the credential strategy tests: applying a strategy to a probe request,
// reading the bearer it attached, and checking the auth events a capture sink saw.
#pragma once

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <string>
#include <string_view>
#include <vector>

#include "observability/diag.hpp"
#include "pellix/llm/auth_strategy.hpp"
#include "support/run_task.hpp"

namespace verided::pellix::llm::testing {

inline constexpr std::string_view kAuthTarget = "verided_pellix::llm::deployment::auth";

inline http::Request probe() { return http::Request("POST", *url::Url::parse("https://api.example.com/v1/chat")); }

inline Result<http::Request, CredentialError> applied(const AuthStrategy& auth, http::Request r = probe()) {
  return async::testing::run_task(
      [](const AuthStrategy& a, http::Request r) -> async::Task<Result<http::Request, CredentialError>> {
        co_return co_await a.apply(std::move(r));
      }(auth, std::move(r)));
}

inline Result<void, CredentialError> invalidated(const AuthStrategy& auth) {
  return async::testing::run_task([](const AuthStrategy& a) -> async::Task<Result<void, CredentialError>> {
    co_return co_await a.invalidate();
  }(auth));
}

// "Bearer <token>" of the one authorization header, or what went wrong instead.
inline std::string bearer_of(const Result<http::Request, CredentialError>& r) {
  if (!r) return "error: " + r.error().to_string();
  std::vector<std::string> values;
  for (const auto& h : r->headers)
    if (http::iequals(h.name, "authorization")) values.push_back(h.value);
  return values.size() == 1 ? values.front() : "headers: " + std::to_string(values.size());
}

inline std::string rejected(std::string_view kind, std::string_view code) {
  return fmt::format("error: auth strategy '{}' rejected by upstream (fingerprint: {})", kind, code);
}

// "LEVEL message [field=value ...]" of every auth event, latency values left out.
inline std::vector<std::string> auth_events(const observability::CaptureSink& sink) {
  std::vector<std::string> out;
  for (const auto& e : sink.events_for(kAuthTarget)) {
    std::string line = fmt::format("{} {}", observability::level_name(e.level), e.message);
    for (const auto& f : e.fields) {
      if (f.name == "latency_ms") {
        line += " latency_ms";
      } else {
        line += fmt::format(" {}={}", f.name, f.value);
      }
    }
    out.push_back(std::move(line));
  }
  return out;
}

// No event anywhere carries any of the secrets, in its message or a field.
inline void expect_no_secret_in_events(const observability::CaptureSink& sink, const std::vector<std::string>& secrets) {
  for (const auto& e : sink.events()) {
    for (const auto& secret : secrets) {
      EXPECT_EQ(e.message.find(secret), std::string::npos) << e.message;
      for (const auto& f : e.fields) EXPECT_EQ(f.value.find(secret), std::string::npos) << e.message << " " << f.name;
    }
  }
}

}  // namespace verided::pellix::llm::testing
