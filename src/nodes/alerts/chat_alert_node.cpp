/*
 * Makes the node that posts one alert to a chat webhook, for whichever ChatChannel it is handed.
 * The factory declares the settings once and shares them with the nodes it makes; the retry count,
 * timeout and egress choice are read when a node is made. An execution then reads its inputs,
 * checks the URL, builds the channel's document and awaits delivery. Bad inputs end it as a node
 * error before anything is sent, while the outcome of a delivery is returned as outputs.
 */
#include "nodes/alerts/internal/chat_alert_node.hpp"

#include <limits>

#include "core/result_try.hpp"
#include "nodes/alerts/alert_identity.hpp"
#include "nodes/alerts/chat_payloads.hpp"
#include "nodes/builtin_node.hpp"
#include "nodes/catalogue.hpp"
#include "nodes/node_egress.hpp"
#include "nodes/node_settings.hpp"

namespace verided::nodes::alerts {

namespace {

using builtin::Describe;
using core::ValueMap;
using workflow::NodeError;
using workflow::NodeResult;
using K = workflow::ParamType::Kind;

// A severity that is none of the known words is refused rather than sent as another; the
// webhook URL and the message are required.
workflow::NodeSettings chat_settings(const ChatChannel& c) {
  using settings::SettingKind;
  // The channel holds only views, so its texts are copied into the declaration. The fourth key has
  // to be the one read_alert asks for later, which is why both take it from `fourth_input`.
  workflow::NodeSettings declared{{
      {.key = "webhook_url", .kind = SettingKind::Text, .description = std::string(c.url_description), .required = true},
      {.key = "message", .kind = SettingKind::Text, .description = "Alert message content", .required = true},
      severity_setting(severity_words()[0]),
      {.key = std::string(c.fourth_input), .kind = SettingKind::Text, .description = std::string(c.fourth_description)},
      {.key = "metadata", .kind = SettingKind::Object, .description = std::string(c.metadata_description)},
  }};
  append_alert_settings(declared, std::numeric_limits<std::uint32_t>::max(), kAlertAttemptTimeout);
  return declared;
}

std::vector<workflow::ParamDef> chat_outputs(Describe describe) { return alert_output_params(describe); }

Result<ChatAlert, NodeError> read_alert(const ValueMap& inputs, const settings::Values& now,
                                        std::string_view fourth_input) {
  ChatAlert alert;
  alert.message = now.text("message").str();
  // The setting reads back as an index into the declared words, which severity_setting copies from
  // severity_words() in the same order: "error" is read as 2, and entry 2 is "error" again.
  alert.severity = std::string(severity_words()[now.word("severity")]);
  alert.fourth = now.optional_text(fourth_input);
  VERIDED_TRY(entries, alert_entries(inputs));
  alert.entries = std::move(*entries);
  return alert;
}

class ChatAlertNode final : public builtin::BuiltinNode {
 public:
  // The base class is initialised before the members, so `*declared` is read there before the
  // pointer is moved into `declared_`.
  ChatAlertNode(const ChatChannel& channel, std::shared_ptr<const workflow::NodeSettings> declared,
                AlertSettings settings)
      : BuiltinNode(channel.type_name, workflow::declared_inputs(*declared, true), chat_outputs(Describe::Yes)),
        channel_(channel),
        declared_(std::move(declared)),
        settings_(settings) {}

  async::Task<NodeResult> execute(ValueMap inputs, workflow::ExecutionContext) const override {
    VERIDED_CO_TRY(now, settings::read_when_run(*declared_, inputs));
    // The same `private_first_hop` value judges the URL here and picks the client below; the two
    // have to agree.
    VERIDED_CO_TRY(url, node_egress::checked_target_url(now->text("webhook_url").view(), "webhook_url",
                                                        settings_.private_first_hop));
    VERIDED_CO_TRY(alert, read_alert(inputs, *now, channel_.fourth_input));
    const AlertIdentity identity = make_alert_identity();
    // Delivery is given finished text, so the timestamp in a Discord document is the time it was
    // built, not that of a later attempt.
    std::string payload = document_text(channel_.document(*alert));
    auto delivering = deliver_alert(node_egress::shared_alert_client(settings_.private_first_hop), std::move(*url),
                                    std::move(payload), settings_.max_retries, delivery_rule(channel_.channel),
                                    settings_.timeout);
    const DeliveryOutcome outcome = co_await std::move(delivering);
    co_return alert_outputs(outcome, identity);
  }

 private:
  // Held by reference, as in the factory's lambda: the channel must outlive both, as a
  // namespace-scope constant does.
  const ChatChannel& channel_;
  std::shared_ptr<const workflow::NodeSettings> declared_;
  AlertSettings settings_;
};

}  // namespace

std::unique_ptr<workflow::NodeFactory> chat_alert_factory(const ChatChannel& channel) {
  auto declared = std::make_shared<const workflow::NodeSettings>(chat_settings(channel));
  workflow::NodeMetadata metadata = settings::declared(
      catalogue::metadata(catalogue::row(channel.type_name, "alerts"), {}, chat_outputs(Describe::No)), *declared);
  return std::make_unique<catalogue::Factory>(
      std::move(metadata),
      [&channel, declared = std::move(declared)](ValueMap config) -> Result<std::unique_ptr<workflow::Node>, NodeError> {
        VERIDED_TRY(made, settings::read_when_made(channel.type_name, *declared, config));
        // `declared` is copied, not moved, so the factory can go on making nodes and each node
        // keeps the declaration alive by itself.
        return std::make_unique<ChatAlertNode>(channel, declared, alert_settings_of(*made));
      });
}

}  // namespace verided::nodes::alerts
