/*
 * Checks a worker's name against one shared pattern and passes its description through the
 * capability screen, turning either refusal into a WorkerError whose variant records which check
 * failed. Failures travel back as values, and their text is built only when to_string visits the
 * variant.
 */
#include "pellix/agents/orchestration/worker_name.hpp"

#include <fmt/format.h>

#include "core/overloaded.hpp"
#include "core/text_forms.hpp"
#include "regex/regex.hpp"

namespace verided::pellix::agents::orchestration {

namespace {

// The static is initialised on the first call, and the language makes concurrent first callers
// wait for it; later calls only hand out the reference.
const regex::Regex& worker_name_pattern() {
  // A fixed pattern: compiling it cannot fail.
  static const regex::Regex pattern = *regex::Regex::compile(kWorkerNamePattern);
  return pattern;
}

// Full match: the match must span the whole text, whatever the anchors would allow.
bool matches_whole(const regex::Regex& pattern, std::string_view text) {
  const auto found = pattern.find(text);
  // A search that fails and a search that finds nothing are treated alike, so the name is refused
  // in both cases.
  if (!found || !*found) return false;
  const regex::Span span = (*found)->span();
  // If `$` also matched before a final line feed, "abc\n" would give the span 0 to 3; its size is
  // 4, so it is refused here.
  return span.start == 0 && span.end == text.size();
}

WorkerError invalid_name(std::string_view name, std::string_view reason) {
  return WorkerError(WorkerError::InvalidName{std::string(name), std::string(reason)});
}

}  // namespace

std::string WorkerError::to_string() const {
  // The visitor needs a lambda for each alternative of Detail; adding an alternative without one
  // stops the build.
  return std::visit(core::Overloaded{
                        [](const InvalidName& e) {
                          return fmt::format("invalid worker name {}: {}", core::text_forms::string_debug(e.name), e.reason);
                        },
                        [](const InvalidCapability& e) {
                          return fmt::format("invalid worker capability: {}", e.error.to_string());
                        },
                        [](const DuplicateName& e) {
                          return fmt::format("duplicate worker name: a worker named {} is already registered",
                                             core::text_forms::string_debug(e.name));
                        },
                    },
                    detail_);
}

Result<void, WorkerError> validate_worker_name(std::string_view name) {
  // The pattern would refuse an empty name as well; testing it first gives that case its own
  // reason.
  if (name.empty()) return unexpected(invalid_name(name, "worker name must not be empty"));
  if (!matches_whole(worker_name_pattern(), name)) {
    return unexpected(invalid_name(name, fmt::format("worker name must match {}", kWorkerNamePattern)));
  }
  return {};
}

Result<std::string, WorkerError> screen_worker_description(std::string_view description) {
  auto screened = capability_screen::check_description(description);
  if (!screened) return unexpected(WorkerError(WorkerError::InvalidCapability{std::move(screened.error())}));
  return std::move(*screened);
}

}  // namespace verided::pellix::agents::orchestration
