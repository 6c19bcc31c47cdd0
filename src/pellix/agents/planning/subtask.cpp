/*
 * Turns the decomposer's reply into a list of checked subtasks. deserialize makes sure that
 * "subtasks" is a non-empty array, then reads each element as a record and passes it to
 * check_subtask before going on. Messages name the element by its position from 0, and one bad
 * element discards the whole list.
 */
#include "pellix/agents/planning/subtask.hpp"

#include <optional>

#include <fmt/format.h>

#include "core/text_forms.hpp"
#include "core/utf8.hpp"

namespace verided::pellix::agents {

namespace {

using executor::OrchestrationError;

OrchestrationError subtask_reply_error(std::string message) {
  return OrchestrationError::structured_output_parse_failed(0, std::move(message));
}

// The first check the subtask at `index` of a list of `count` fails, if any.
std::optional<std::string> check_subtask(const Subtask& subtask, std::size_t index, std::size_t count) {
  // Written as a negated range test so that NaN, for which both comparisons are false, is refused
  // too.
  if (!(subtask.complexity >= 0.0 && subtask.complexity <= 1.0)) {
    return fmt::format("subtask[{}]: complexity {} not in [0.0, 1.0]", index,
                       core::text_forms::float_display(subtask.complexity));
  }
  if (core::utf8::trim_white_space(subtask.description).empty()) return fmt::format("subtask[{}]: empty description", index);
  for (const std::size_t d : subtask.dependencies) {
    // count is at least 1 because deserialize refuses an empty array, so count - 1 cannot wrap.
    // With 3 subtasks, index 3 is refused with "max 2".
    if (d >= count) return fmt::format("subtask[{}]: dependency index {} out of bounds (max {})", index, d, count - 1);
  }
  return std::nullopt;
}

}  // namespace

Result<std::vector<Subtask>, OrchestrationError> Subtask::deserialize(const core::json::Json& reply) {
  const core::json::Json* listed = reply.find("subtasks");
  if (listed == nullptr || !listed->is_array()) return unexpected(subtask_reply_error("missing or invalid 'subtasks' array"));
  const core::json::Json::Array& elements = listed->as_array();
  if (elements.empty()) return unexpected(subtask_reply_error("subtasks array is empty"));
  std::vector<Subtask> subtasks;
  subtasks.reserve(elements.size());
  for (std::size_t i = 0; i < elements.size(); ++i) {
    auto read = core::json::read_document<Subtask>(elements[i]);
    if (!read) return unexpected(subtask_reply_error(fmt::format("subtask[{}]: {}", i, read.error().message)));
    // The bound is the full reply length, not the number read so far, which lets a subtask depend
    // on a later one.
    if (auto failed = check_subtask(*read, i, elements.size())) return unexpected(subtask_reply_error(std::move(*failed)));
    subtasks.push_back(std::move(*read));
  }
  return subtasks;
}

}  // namespace verided::pellix::agents
