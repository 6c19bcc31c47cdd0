/*
 * Gathers the calls, refusal text and finish reason of a streamed reply, and settles them in
 * end(). Pieces that share an index merge into one Pending entry, while whole calls are appended
 * without an index, so calls_ stays in the order the calls began. end() changes nothing and picks
 * by precedence: a refusal, then the endings that came without calls, then the calls themselves.
 */
#include "llm/stream_tail.hpp"

#include <utility>

#include "llm/internal/tool_call_reading.hpp"

namespace verided::llm {

// The reference returned points into calls_ and is good only until the next entry is added.
StreamTail::Pending& StreamTail::pending_at(std::int64_t index) {
  for (Pending& call : calls_) {
    if (call.index == index) return call;
  }
  Pending& call = calls_.emplace_back();
  call.index = index;
  // Numbered by position, not by index: the entry is already in calls_, hence the minus one, and a
  // first call with index 3 gets "call_0".
  call.fallback_id = "call_" + std::to_string(calls_.size() - 1);
  return call;
}

void StreamTail::add_piece(std::int64_t index, const std::string* id, const core::json::Json* name,
                           const core::json::Json* arguments) {
  Pending& call = pending_at(index);
  // The first non-empty id stays, so later pieces that repeat it or send "" change nothing.
  if (id && !id->empty() && !call.id) call.id = *id;
  if (name && call.name.is_null()) call.name = *name;
  if (!arguments || arguments->is_null()) return;
  if (const std::string* text = arguments->if_string()) {
    // Text pieces add up, `{"a":` and `1}` giving `{"a":1}`, whereas a value that is not text
    // replaces the one before.
    call.argument_text += *text;
  } else {
    call.arguments = *arguments;
  }
}

void StreamTail::add_arguments(std::int64_t index, const std::string* arguments) {
  if (!arguments) return;
  // Searches by itself because pending_at would start a new call for an unknown index.
  for (Pending& call : calls_) {
    if (call.index == index) {
      call.argument_text += *arguments;
      return;
    }
  }
}

void StreamTail::add_call(const std::string* id, const core::json::Json* name, const core::json::Json* arguments,
                          std::optional<std::string> fallback_id) {
  // Worked out before the entry is added, so that size() is the new call's position.
  std::string fallback =
      unique_fallback(fallback_id ? std::move(*fallback_id) : "call_" + std::to_string(calls_.size()));
  Pending& call = calls_.emplace_back();
  if (id) call.id = *id;
  call.fallback_id = std::move(fallback);
  if (name) call.name = *name;
  if (arguments) call.arguments = *arguments;
}

std::string StreamTail::unique_fallback(std::string base) const {
  auto taken = [&](const std::string& id) {
    for (const Pending& call : calls_) {
      // Given ids count as taken as well as fallbacks. Three calls with the base "f" and no ids
      // get "f", "f_1" and "f_2".
      if (call.fallback_id == id || call.id == id) return true;
    }
    return false;
  };
  if (!taken(base)) return base;
  std::string id;
  for (std::size_t n = 1;; ++n) {
    id = base + "_" + std::to_string(n);
    if (!taken(id)) return id;
  }
}

std::optional<StreamEnd> StreamTail::end() const {
  if (calls_.empty() && !finish_ && refusal_.empty()) return std::nullopt;
  // A refusal outranks everything else: calls already gathered and the reported finish word are
  // left out of the end.
  if (!refusal_.empty()) {
    StreamEnd end;
    end.finish_reason = FinishReason::Refusal;
    end.refusal = refusal_;
    return end;
  }
  // A reply that said its calls could not be read is read as one call that could not.
  if (malformed_ && calls_.empty()) {
    StreamEnd end;
    end.tool_calls.push_back(tool_call_reading::malformed_call(*malformed_));
    end.finish_reason = FinishReason::ToolCall;
    return end;
  }
  // A reply that ended for a call and sent none is read as one call that could not be read.
  if (calls_.empty() && finish_ == FinishReason::ToolCall) {
    StreamEnd end;
    end.tool_calls.push_back(tool_call_reading::missing_call(call_word_));
    end.finish_reason = FinishReason::ToolCall;
    return end;
  }
  StreamEnd end;
  end.tool_calls.reserve(calls_.size());
  for (const Pending& call : calls_) {
    // A pieced call's text wins; arguments sent whole stand when no text came.
    const core::json::Json pieced(call.argument_text);
    // Only indexed calls can use the text. One with neither text nor value hands on an empty text,
    // while a whole call without arguments hands on null.
    const bool text_given = call.index && (!call.argument_text.empty() || call.arguments.is_null());
    const core::json::Json* arguments = text_given ? &pieced : &call.arguments;
    end.tool_calls.push_back(tool_call_reading::read_call(call.id ? &*call.id : nullptr, call.fallback_id,
                                                          call.name.is_null() ? nullptr : &call.name,
                                                          arguments->is_null() ? nullptr : arguments));
  }
  const FinishReason reported = finish_.value_or(FinishReason::Stop);
  end.finish_word = finish_word_;
  // A reason that is_cut accepts stands even when calls came. Otherwise calls decide, so Stop with
  // one call becomes ToolCall.
  if (is_cut(reported)) {
    end.finish_reason = reported;
  } else {
    end.finish_reason = end.tool_calls.empty() ? reported : FinishReason::ToolCall;
  }
  return end;
}

}  // namespace verided::llm
