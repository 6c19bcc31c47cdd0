/*
 * Turns the three coordination messages into JSON text and back, and builds a delegation result
 * from JSON texts given by the caller. Writing goes from to_json through records::to_text to the
 * write_json overloads here, which follow each record's json_record(); reading hands the text to
 * the core reader. DelegationResult::make takes its own path: it parses each text separately and
 * returns either the whole value or one message string.
 */
#include "pellix/agents/records/coordination.hpp"

#include <utility>

#include "core/json/writer.hpp"
#include "pellix/agents/records/internal/write_record.hpp"

namespace verided::pellix::agents {
namespace {

namespace j = core::json;

// The context updates must be an object; any other document is refused by its kind.
struct CoordinationUpdatesDoc {
  // Holds an object after every successful read, which is what lets make call as_object() without
  // looking at the kind.
  j::Json value;
};

}  // namespace
}  // namespace verided::pellix::agents

namespace verided::core::json {

// Stands ahead of make because a specialization has to be declared before the first use that would
// instantiate it; the agents namespace is closed and reopened for this.
template <>
struct FieldReader<pellix::agents::CoordinationUpdatesDoc> {
  static bool read(Reader& r, pellix::agents::CoordinationUpdatesDoc& out) {
    const int c = r.peek();
    if (c < 0) return r.fail_peek(msg::kEofValue);
    // peek leaves the brace in place for read_json to consume. A text such as [1] or null stops
    // here.
    if (c != '{') return r.invalid_type("a map");
    return r.read_json(out.value);
  }
};

}  // namespace verided::core::json

namespace verided::pellix::agents {

void write_json(std::string& out, const ClarificationMessage& message) { records::write_fields(out, message); }
void write_json(std::string& out, const DelegationMessage& message) { records::write_fields(out, message); }
void write_json(std::string& out, const EscalationMessage& message) { records::write_fields(out, message); }

std::string ClarificationMessage::to_json() const { return records::to_text(*this); }
Result<ClarificationMessage, j::Error> ClarificationMessage::from_json(std::string_view text) {
  return j::read<ClarificationMessage>(text);
}

std::string DelegationMessage::to_json() const { return records::to_text(*this); }
Result<DelegationMessage, j::Error> DelegationMessage::from_json(std::string_view text) {
  return j::read<DelegationMessage>(text);
}

std::string EscalationMessage::to_json() const { return records::to_text(*this); }
Result<EscalationMessage, j::Error> EscalationMessage::from_json(std::string_view text) {
  return j::read<EscalationMessage>(text);
}

Result<DelegationResult, std::string> DelegationResult::make(bool success, std::string_view result_json,
                                                             std::optional<std::string_view> context_updates_json,
                                                             std::optional<std::string> error) {
  auto result = j::read<j::Json>(result_json);
  // The result text is parsed first, so when both texts are malformed only this message is
  // returned.
  if (!result) return unexpected("invalid result JSON: " + result.error().to_string());
  DelegationResult out{success, std::move(*result), {}, std::move(error)};
  // Without a text the map stays empty, the same value that "{}" gives.
  if (context_updates_json) {
    auto updates = j::read<CoordinationUpdatesDoc>(*context_updates_json);
    if (!updates) return unexpected("invalid context_updates JSON: " + updates.error().to_string());
    out.context_updates = std::move(updates->value.as_object());
  }
  return out;
}

std::string DelegationResult::result_text() const { return j::to_text(result); }

}  // namespace verided::pellix::agents
