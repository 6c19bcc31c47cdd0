// Subtask: one step of a decomposed objective, and the reader of the decomposer's reply
// that turns the parsed value into the validated list.
//
// Plain values; the reader is a pure function, any thread.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "core/json/json.hpp"
#include "core/json/record.hpp"
#include "core/result.hpp"
#include "pellix/agents/planning/reply_reading.hpp"
#include "pellix/executor/orchestration_error.hpp"

namespace verided::pellix::agents {

struct Subtask {
  std::string description;
  std::vector<std::string> capabilities;
  double complexity = 0.0;  // within [0.0, 1.0] once read from a reply
  // Positions (from 0) of the subtasks of the same list this one waits for; each below the
  // list's length. Self and forward references are allowed.
  std::vector<std::size_t> dependencies;
  std::vector<std::string> required_context_keys;

  static constexpr auto json_record() {
    namespace json = core::json;
    return json::record<Subtask>(
        "Subtask", json::required("description", &Subtask::description),
        json::required("capabilities", &Subtask::capabilities), json::required("complexity", &Subtask::complexity),
        json::with_reader(json::required("dependencies", &Subtask::dependencies), &read_usize_list),
        json::required("required_context_keys", &Subtask::required_context_keys));
  }

  // The decomposer's reply as the validated subtasks in reply order: each element read,
  // then checked (complexity in range, a description that is not blank, dependencies
  // below the list's length), before the next. Fails with the structured-output error,
  // retry count 0, at the first element that does not pass; nothing is returned partly.
  static Result<std::vector<Subtask>, executor::OrchestrationError> deserialize(const core::json::Json& reply);

  friend bool operator==(const Subtask&, const Subtask&) = default;
};

}  // namespace verided::pellix::agents
