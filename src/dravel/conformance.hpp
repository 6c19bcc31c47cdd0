// The conformance suite: a fixed catalogue of 26 rules run in place against one loaded
// trust project, each exercising it through the operations applications use (recording,
// posture moves, verification, the managers) and then looking at the directory. Every
// rule's outcome, an escaping exception included, becomes its verdict; the run never fails
// as a whole. The records the rules write stay in the project, and two rules may move its
// posture. Synchronous, on the caller's thread; the caller owns the project for the run.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/record.hpp"
#include "dravel/anchors.hpp"

namespace verided::dravel::conformance {

enum class RequirementLevel : std::uint8_t { Must, Should, May };

// As a request: which rules run (Must; Must and Should; all). As a result: the level held.
enum class ConformanceLevel : std::uint8_t { Compatible, Conformant, Complete };
std::string_view request_name(ConformanceLevel level);  // "compatible", ...
std::string_view result_name(ConformanceLevel level);   // "Compatible", ...
std::optional<ConformanceLevel> parse_request_level(std::string_view text);

struct ConformanceRule {
  std::string_view id;
  std::string_view title;
  RequirementLevel level;
};

extern const std::array<ConformanceRule, 26> RULES;

enum class TestVerdict : std::uint8_t { Passed, Failed, NoBasis };
std::string_view verdict_name(TestVerdict verdict);  // "passed", "failed", "no_basis"

struct ConformanceTestResult {
  std::string name;
  std::string message;
  std::uint64_t duration_ms = 0;
  TestVerdict verdict = TestVerdict::Failed;
};

struct ConformanceReport {
  std::vector<ConformanceTestResult> results;
  std::uint64_t total = 0;
  std::uint64_t passed = 0;
  std::uint64_t failed = 0;
  std::uint64_t undetermined = 0;
  std::optional<ConformanceLevel> level;  // none: not achieved
};

// What one rule body ended with.
struct TestOutcome {
  enum class Kind : std::uint8_t { Passed, NoBasis, Failed, Panic };
  Kind kind = Kind::Passed;
  std::string text;          // the reason, the failure, or a text payload
  bool text_payload = true;  // Panic only: false when what was thrown carried no text

  static TestOutcome passed() { return {}; }
  static TestOutcome no_basis(std::string reason) { return {Kind::NoBasis, std::move(reason), true}; }
  static TestOutcome failed(std::string message) { return {Kind::Failed, std::move(message), true}; }
};

// Runs the body, turning anything it throws into the Panic outcome.
TestOutcome run_guarded(const std::function<TestOutcome()>& body);

// One rule's body by id, guarded; "unknown test ID: {id}" for an id without one.
TestOutcome run_test(std::string_view id, TrustProject& project);

std::optional<ConformanceLevel> achieved_level(const std::vector<ConformanceTestResult>& results,
                                               std::span<const ConformanceRule> catalogue);

// The outcome as a result row.
ConformanceTestResult to_result(std::string_view id, const TestOutcome& outcome, std::uint64_t duration_ms);

ConformanceReport run_suite(TrustProject& project, ConformanceLevel level);

// The run a caller outside asks for by path: loads the project (under the configured trust
// root, the authority key from DRAVEL_AUTHORITY_PUBKEY), binds the operational key when the
// environment supplies one, then runs the suite. Loading and binding failures are errors;
// the rules' own failures are in the report.
DravelResult<ConformanceReport> run_on_directory(const std::filesystem::path& trust_dir, ConformanceLevel level);

}  // namespace verided::dravel::conformance

namespace verided::core::json {
// The request's text forms, for reading a level strictly.
template <>
struct EnumNames<dravel::conformance::ConformanceLevel> {
  static constexpr std::array<std::string_view, 3> kNames = {"compatible", "conformant", "complete"};
};
}  // namespace verided::core::json
