/*
 * Converts a checkpoint record to its JSON document and back, and makes new records. Reading fills
 * a `CheckpointDocument` through its `json_record` table, with the conversation handed to its own
 * reader, and then moves the fields into an `AgentCheckpoint`. Writing builds compact text key by
 * key and indents it in one last pass. The key order is spelled out separately in the table and in
 * the writer, so a changed or added field has to be carried through both, and through the two
 * structs.
 */
#include "pellix/checkpoint/agent_checkpoint.hpp"

#include <chrono>

#include "core/json/reader.hpp"
#include "core/json/record.hpp"
#include "core/json/writer.hpp"
#include "core/time.hpp"
#include "core/uuid.hpp"

namespace verided::pellix::checkpoint {

namespace {

// The conversation as the checkpoint document holds it: the array is taken whole and read
// by the conversation reader, which owns the turn's JSON form.
struct CheckpointConversation {
  // A wrapper type of its own lets the `FieldReader` specialization below apply to this field
  // without changing how other vectors are read.
  std::vector<llm::ConversationTurn> turns;
};

// The document as read, before it becomes the record.
struct CheckpointDocument {
  std::string checkpoint_id;
  std::string agent_name;
  std::string model;
  CheckpointConversation conversation;
  core::json::Json memory_snapshot;
  core::json::Json tool_state;
  std::string created_at;
  core::json::Json metadata;
  std::optional<std::string> parent_checkpoint_id;
  std::vector<core::json::Json> pending_actions;
  std::vector<core::json::Json> completed_actions;
  std::optional<core::json::Json> workflow_state;

  // Ties each key to its member. An absent optional key leaves the member at its default: no
  // parent, no workflow state, empty action lists. The order of the entries matters, because the
  // array form of the document is matched by position.
  static constexpr auto json_record() {
    using namespace core::json;
    using D = CheckpointDocument;
    return record<D>("AgentCheckpoint", required("checkpoint_id", &D::checkpoint_id),
                     required("agent_name", &D::agent_name), required("model", &D::model),
                     required("conversation", &D::conversation),
                     required("memory_snapshot", &D::memory_snapshot),
                     required("tool_state", &D::tool_state), required("created_at", &D::created_at),
                     required("metadata", &D::metadata),
                     optional("parent_checkpoint_id", &D::parent_checkpoint_id),
                     optional("pending_actions", &D::pending_actions),
                     optional("completed_actions", &D::completed_actions),
                     optional("workflow_state", &D::workflow_state));
  }
};

}  // namespace
}  // namespace verided::pellix::checkpoint

namespace verided::core::json {

// A specialization has to live in the template's namespace, which is why the surrounding one is
// closed and reopened. It must also be declared before `read<CheckpointDocument>` is first used
// below.
template <>
struct FieldReader<pellix::checkpoint::CheckpointConversation> {
  // Checks that an array begins here, skips over it to find its end, and gives exactly that slice
  // to `read_conversation`. An array starting at position 120 and 45 characters long is passed on
  // as `substr(120, 45)`, and the outer reader carries on at 165.
  static bool read(Reader& r, pellix::checkpoint::CheckpointConversation& out) {
    const int c = r.peek();
    if (c < 0) return r.fail_peek(msg::kEofValue);
    if (c != '[') return r.invalid_type("a sequence");
    const std::size_t start = r.pos();
    if (!r.skip_value()) return false;
    // A fault inside is reported where the conversation ends.
    auto turns = pellix::llm::read_conversation(r.text().substr(start, r.pos() - start));
    if (!turns) return r.fail_here(turns.error().message);
    out.turns = std::move(*turns);
    return true;
  }
};

}  // namespace verided::core::json

namespace verided::pellix::checkpoint {

namespace {

// Decides on the comma from the last character: right after the opening brace there is none, after
// a finished value there is one. Starting from `{`, the first call gives `{"checkpoint_id":` and
// the second adds `,"agent_name":`. The text must not be empty, since `back` needs a character,
// and a complete JSON value never ends in an opening brace.
void doc_member(std::string& out, std::string_view name) {
  if (out.back() != '{') out += ',';
  core::json::write_string(out, name);
  out += ':';
}

// The separator goes in front of each item but the first, so no items give `[]` and two give
// `[a,b]`.
void doc_json_list(std::string& out, const std::vector<core::json::Json>& items) {
  out += '[';
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i) out += ',';
    core::json::write(out, items[i]);
  }
  out += ']';
}

}  // namespace

AgentCheckpoint AgentCheckpoint::create(std::string agent_name, std::string model) {
  AgentCheckpoint c;
  c.checkpoint_id = core::Uuid::new_v4().to_string();
  c.agent_name = std::move(agent_name);
  c.model = std::move(model);
  // Set explicitly, because a default `Json` is null and metadata starts as an empty object.
  c.metadata = core::json::Json(core::json::JsonObject{});
  // The tick of `system_clock` differs between standard libraries, so the time is brought to
  // nanoseconds first.
  const auto now =
      std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
  c.created_at = core::rfc3339_utc(core::UtcTime::from(now));
  return c;
}

Result<AgentCheckpoint, llm::AgentError> read_checkpoint_document(std::string_view text) {
  auto doc = core::json::read<CheckpointDocument>(text);
  if (!doc) return std::unexpected(llm::AgentError::from_json_error(std::move(doc.error())));
  auto& d = *doc;
  // Filled by position, so the order must match the declaration of `AgentCheckpoint`. Swapping
  // neighbours of the same type, such as `agent_name` and `model`, would still compile and
  // silently mix up the fields.
  return AgentCheckpoint{std::move(d.checkpoint_id),
                         std::move(d.agent_name),
                         std::move(d.model),
                         std::move(d.conversation.turns),
                         std::move(d.memory_snapshot),
                         std::move(d.tool_state),
                         std::move(d.created_at),
                         std::move(d.metadata),
                         std::move(d.parent_checkpoint_id),
                         std::move(d.pending_actions),
                         std::move(d.completed_actions),
                         std::move(d.workflow_state)};
}

std::string write_checkpoint_document(const AgentCheckpoint& c) {
  std::string out = "{";
  doc_member(out, "checkpoint_id");
  core::json::write_string(out, c.checkpoint_id);
  doc_member(out, "agent_name");
  core::json::write_string(out, c.agent_name);
  doc_member(out, "model");
  core::json::write_string(out, c.model);
  doc_member(out, "conversation");
  // Already complete JSON text, so it is appended as it is rather than written as a string.
  out += llm::write_conversation(c.conversation);
  doc_member(out, "memory_snapshot");
  core::json::write(out, c.memory_snapshot);
  doc_member(out, "tool_state");
  core::json::write(out, c.tool_state);
  doc_member(out, "created_at");
  core::json::write_string(out, c.created_at);
  doc_member(out, "metadata");
  core::json::write(out, c.metadata);
  doc_member(out, "parent_checkpoint_id");
  // The key has been written by now, so an absent parent needs an explicit null to keep the
  // document valid.
  if (c.parent_checkpoint_id) {
    core::json::write_string(out, *c.parent_checkpoint_id);
  } else {
    out += "null";
  }
  doc_member(out, "pending_actions");
  doc_json_list(out, c.pending_actions);
  doc_member(out, "completed_actions");
  doc_json_list(out, c.completed_actions);
  doc_member(out, "workflow_state");
  if (c.workflow_state) {
    core::json::write(out, *c.workflow_state);
  } else {
    out += "null";
  }
  out += '}';
  // Indentation comes last and covers the whole text, so the parts above, nested values included,
  // can all be written compactly.
  return core::json::indent_compact_text(out);
}

}  // namespace verided::pellix::checkpoint
