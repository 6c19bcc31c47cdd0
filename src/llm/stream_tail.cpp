#include "llm/stream_tail.hpp"

#include <utility>

#include "llm/internal/tool_call_reading.hpp"

namespace verided::llm {

StreamTail::Pending& StreamTail::pending_at(std::int64_t index) {
  for (Pending& call : calls_) {
    if (call.index == index) return call;
  }
  Pending& call = calls_.emplace_back();
  call.index = index;
  call.fallback_id = "call_" + std::to_string(calls_.size() - 1);
  return call;
}

void StreamTail::add_piece(std::int64_t index, const std::string* id, const core::json::Json* name,
                           const std::string* arguments) {
  Pending& call = pending_at(index);
  if (id && !id->empty() && !call.id) call.id = *id;
  if (name && call.name.is_null()) call.name = *name;
  if (arguments) call.argument_text += *arguments;
}

void StreamTail::add_arguments(std::int64_t index, const std::string* arguments) {
  if (!arguments) return;
  for (Pending& call : calls_) {
    if (call.index == index) {
      call.argument_text += *arguments;
      return;
    }
  }
}

void StreamTail::add_call(const std::string* id, const core::json::Json* name, const core::json::Json* arguments,
                          std::optional<std::string> fallback_id) {
  Pending& call = calls_.emplace_back();
  if (id) call.id = *id;
  call.fallback_id = fallback_id ? std::move(*fallback_id) : "call_" + std::to_string(calls_.size() - 1);
  if (name) call.name = *name;
  if (arguments) call.arguments = *arguments;
}

std::optional<StreamEnd> StreamTail::end() const {
  if (calls_.empty() && !finish_) return std::nullopt;
  StreamEnd end;
  end.tool_calls.reserve(calls_.size());
  for (const Pending& call : calls_) {
    const core::json::Json pieced(call.argument_text);
    const core::json::Json* arguments = call.index ? &pieced : &call.arguments;
    end.tool_calls.push_back(tool_call_reading::read_call(call.id ? &*call.id : nullptr, call.fallback_id,
                                                          call.name.is_null() ? nullptr : &call.name,
                                                          arguments->is_null() ? nullptr : arguments));
  }
  const FinishReason reported = finish_.value_or(FinishReason::Stop);
  if (reported == FinishReason::MaxIterations) {
    end.finish_reason = reported;
  } else {
    end.finish_reason = end.tool_calls.empty() ? reported : FinishReason::ToolCall;
  }
  return end;
}

}  // namespace verided::llm
