/*
 * Implements a node that logs a short summary of its "data" input and then forwards that input.
 * One settings declaration serves the registered record, the node's inputs, the reading of the
 * configuration at creation and the reading of the inputs at each run. The factory stores the
 * values it read in the node. Each execution reads its inputs together with them, turns the level
 * word into a diagnostic level, emits the record if that level is enabled, and moves the data to
 * the output last.
 */
#include "nodes/system/log_node.hpp"

#include <array>

#include <fmt/format.h>

#include "core/result_try.hpp"
#include "core/text_forms.hpp"
#include "core/utf8.hpp"
#include "nodes/builtin_node.hpp"
#include "nodes/node_settings.hpp"
#include "nodes/system/internal/system_metadata.hpp"
#include "observability/diag.hpp"

namespace verided::nodes {

namespace {

using namespace builtin;

namespace obs = verided::observability;
using K = workflow::ParamType::Kind;

constexpr std::string_view kTarget = "verided_core::nodes::system";
// Bounds the bytes taken from the text itself; the quotes, the dots and the character count come
// on top.
constexpr std::size_t kSummaryBytes = 64;

// The level words, "info" the default; "warning" is written for "warn" often enough to be
// taken as it. A level nobody listed is refused rather than logged at info.
const workflow::NodeSettings& log_settings() {
  // Built once, on the first call, and shared by the factory and its nodes. The order of the level
  // words matters: a word's position is the index into kLevelOfWord, so the two lists must change
  // together.
  static const workflow::NodeSettings declared{{
      {.key = "data", .description = "Data to forward unchanged"},
      {.key = "message",
       .kind = settings::SettingKind::Text,
       .description = "Log message text",
       .default_value = core::Value("LogNode")},
      {.key = "level",
       .kind = settings::SettingKind::Word,
       .description = "Log level: trace, debug, info, warn, error",
       .default_value = core::Value("info"),
       .words = {"info", "trace", "debug", "warn", "warning", "error"}},
  }};
  return declared;
}

std::vector<workflow::ParamDef> log_outputs(Describe d) {
  return make_params({{"data", K::Any, false, std::nullopt, "The forwarded data"}}, d);
}

// The level each word names, in the order of the words.
constexpr std::array<obs::Level, 6> kLevelOfWord{obs::Level::Info, obs::Level::Trace, obs::Level::Debug,
                                                 obs::Level::Warn, obs::Level::Warn,  obs::Level::Error};

std::string text_summary(std::string_view text) {
  // A text of exactly 64 bytes is still shown whole. Quotes inside it are not escaped.
  if (text.size() <= kSummaryBytes) return fmt::format("\"{}\"", text);
  // The cut falls on the last character boundary at or before byte 64, so the summary
  // never ends inside a multi-byte character.
  std::size_t cut = 0;
  std::size_t chars = 0;
  // Walks the whole text, not just the part kept, because the character count covers all of it.
  // With 63 ASCII letters and one two-byte character (65 bytes), i goes from 63 to 65, so cut
  // stays at 63 and chars ends at 64.
  for (std::size_t i = 0; i < text.size(); ++chars) {
    const std::size_t len = core::utf8::next(text, i).length;
    i += len;
    if (i <= kSummaryBytes) cut = i;
  }
  return fmt::format("\"{}...\" ({} chars)", text.substr(0, cut), chars);
}

class LogNode final : public BuiltinNode {
 public:
  explicit LogNode(settings::Values made)
      : BuiltinNode("LogNode", workflow::declared_inputs(log_settings(), true), log_outputs(Describe::Yes)),
        made_(std::move(made)) {}

  async::Task<workflow::NodeResult> execute(core::ValueMap inputs, workflow::ExecutionContext ctx) const override {
    VERIDED_CO_TRY(now, settings::read_when_run(log_settings(), inputs, &made_));
    core::Value* data = inputs.find("data");
    // The word is read as its position in the declared list: "warning" is at 4 and gives
    // Level::Warn, as "warn" at 3 does.
    const obs::Level level = kLevelOfWord[now->word("level")];
    // Checked first so that a disabled level costs neither the summary nor the string copies.
    if (obs::enabled(level)) {
      obs::emit(obs::Event{level,
                           std::string(kTarget),
                           now->text("message").str(),
                           {{"node_id", ctx.node_id.str()},
                            {"run_id", ctx.run_id.str()},
                            {"data_summary", log_data_summary(data)}}});
    }
    core::ValueMap out;
    // Must follow the emit: the summary reads the value through this same pointer, and the move
    // empties it. Absent data leaves the output map empty rather than adding a null.
    if (data != nullptr) out.insert("data", std::move(*data));
    co_return out;
  }

 private:
  // What the configuration gave at creation. Executions only read it, so concurrent runs can share
  // it.
  settings::Values made_;
};

}  // namespace

std::string log_data_summary(const core::Value* data) {
  if (data == nullptr) return "<none>";
  switch (data->kind()) {
    case core::Value::Kind::Null: return "null";
    case core::Value::Kind::Bool: return data->as_bool() ? "true" : "false";
    case core::Value::Kind::Integer: return fmt::format("{}", data->as_integer());
    case core::Value::Kind::Float: return core::text_forms::float_display(data->as_float());
    case core::Value::Kind::String: return text_summary(data->as_string().view());
    case core::Value::Kind::Bytes: return fmt::format("<bytes: {} bytes>", data->as_bytes().size());
    case core::Value::Kind::Array: return fmt::format("<array: {} items>", data->as_array().size());
    case core::Value::Kind::Object: return fmt::format("<object: {} keys>", data->as_object().size());
  }
  // With no default case above, a compiler can warn when a new kind is left out of the switch.
  return "<none>";
}

LogNodeFactory::LogNodeFactory()
    : workflow::NodeFactory(
          system_metadata("LogNode", "Emits structured log entries via tracing and forwards data unchanged",
                          {"system", "logging", "tracing"}, log_settings(), log_outputs(Describe::Yes))) {}

Result<std::unique_ptr<workflow::Node>, workflow::NodeError> LogNodeFactory::create(core::ValueMap config) const {
  VERIDED_TRY(made, settings::read_when_made("LogNode", log_settings(), config));
  return std::make_unique<LogNode>(std::move(*made));
}

}  // namespace verided::nodes
