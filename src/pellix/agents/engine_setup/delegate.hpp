// What the governed task engine hands its work to: a delegate that takes a task id and the
// task's inputs and answers a result (outputs, the cost it reports in dollars, whether it
// succeeded) or a failure text; the text protocol a delegate answers in; and the structured
// result of a research agent with its JSON form.
//
// A delegate result's answer text is one JSON value: an object with the members "outputs"
// (an object), "cost_usd" (a number) and "success" (a boolean), unknown members skipped and a
// repeated member refused, or the array of the three in that order.
//
// Thread safety: the records are plain values; a delegate is called from the thread that
// drives a task and must be safe to call from several such threads at once.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "async/task.hpp"
#include "core/json/error.hpp"
#include "core/json/json.hpp"
#include "core/result.hpp"

namespace verided::pellix::agents {

struct DelegateResult {
  core::json::JsonObject outputs;  // keys in byte order
  double cost_usd = 0.0;           // as the delegate reports it
  bool success = true;
};

// The delegate's answer text read as a result; the first missing member is named in the
// order outputs, cost_usd, success.
Result<DelegateResult, core::json::Error> read_delegate_result(std::string_view text);

// The delegated work: a result, or the text of why there is none.
class TaskDelegate {
 public:
  virtual ~TaskDelegate() = default;
  virtual async::Task<Result<DelegateResult, std::string>> execute(std::string task_id,
                                                                   core::json::JsonObject inputs) = 0;
};

struct ResearchResult {
  std::vector<std::string> sources;
  std::vector<std::string> findings;
  std::string synthesis;
};

// {"sources":[...],"findings":[...],"synthesis":"..."}, no whitespace.
std::string research_result_json(const ResearchResult& result);
// The object (any member order, unknown members skipped) or the array of the three fields.
Result<ResearchResult, core::json::Error> read_research_result(std::string_view text);

}  // namespace verided::pellix::agents
