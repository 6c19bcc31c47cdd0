// The engine object's knowledge access checks. The item is handed to the engine by
// reference, under the caller's shared borrow; the posture is read before the request time.
#include <utility>

#include "bindings/python/zarn/zarn_args.hpp"
#include "bindings/python/zarn/zarn_engine_methods.hpp"

namespace verided::py::zarn {

// A refusal is an ordinary result inside the returned decision; the error path is for a posture
// that cannot be read, and then the engine is not asked at all.
Result<PyAccessDecision, ErrorValue> check_access(const PyGovernanceEngine& self, std::string_view role_id,
                                                  const PyKnowledgeItem& knowledge_item, std::string_view posture) {
  auto level = parse_posture_level(posture);
  if (!level) return unexpected(std::move(level.error()));
  return PyAccessDecision{self.engine->check_access(role_id, knowledge_item.item, *level)};
}

Result<PyAccessDecision, ErrorValue> check_access_with_env(const PyGovernanceEngine& self, std::string_view role_id,
                                                           const PyKnowledgeItem& knowledge_item,
                                                           std::string_view posture, std::optional<std::string> now) {
  auto level = parse_posture_level(posture);
  if (!level) return unexpected(std::move(level.error()));
  // The result has two layers: an error when the text cannot be read, and otherwise an optional
  // instant, which may be empty.
  auto at = request_time(now);
  if (!at) return unexpected(std::move(at.error()));
  // With no instant the call is the same as in check_access, so leaving out `now` cannot give a
  // different rule.
  if (!*at) return PyAccessDecision{self.engine->check_access(role_id, knowledge_item.item, *level)};
  // `**at` unwraps the result and then the optional, which is valid only after both checks above.
  return PyAccessDecision{self.engine->check_access_with_env(role_id, knowledge_item.item, *level, **at)};
}

}  // namespace verided::py::zarn

namespace verided::py::zarn {

// Follows the steps of check_access but returns a type of its own, so an explanation is not handed
// out as an access decision.
Result<PyExplainedAccessDecision, ErrorValue> explain_access(const PyGovernanceEngine& self, std::string_view role_id,
                                                             const PyKnowledgeItem& knowledge_item,
                                                             std::string_view posture) {
  auto level = parse_posture_level(posture);
  if (!level) return unexpected(std::move(level.error()));
  return PyExplainedAccessDecision{self.engine->explain_access(role_id, knowledge_item.item, *level)};
}

}  // namespace verided::py::zarn
