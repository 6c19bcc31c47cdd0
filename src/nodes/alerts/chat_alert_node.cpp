#include "nodes/alerts/internal/chat_alert_node.hpp"

#include "core/result_try.hpp"
#include "nodes/alerts/alert_identity.hpp"
#include "nodes/alerts/chat_payloads.hpp"
#include "nodes/builtin_node.hpp"
#include "nodes/catalogue.hpp"
#include "nodes/node_config.hpp"
#include "nodes/node_egress.hpp"

namespace verided::nodes::alerts {

namespace {

using builtin::Describe;
using core::ValueMap;
using workflow::NodeError;
using workflow::NodeResult;
using K = workflow::ParamType::Kind;

std::vector<workflow::ParamDef> chat_inputs(const ChatChannel& c, Describe describe) {
  return builtin::make_params({{"webhook_url", K::String, true, std::nullopt, c.url_description},
                               {"message", K::String, true, std::nullopt, "Alert message content"},
                               {"severity", K::String, false, std::nullopt,
                                "Severity: info, warning, error, critical (default: info)"},
                               {c.fourth_input, K::String, false, std::nullopt, c.fourth_description},
                               {"metadata", K::Object, false, std::nullopt, c.metadata_description}},
                              describe);
}

std::vector<workflow::ParamDef> chat_outputs(Describe describe) { return alert_output_params(describe); }

std::vector<workflow::ParamDef> chat_instance_inputs(const ChatChannel& c) {
  auto params = chat_inputs(c, Describe::Yes);
  params.push_back(node_config::allow_private_targets_param());
  return params;
}

// Absent or null optional inputs take their defaults; one of another kind, or a severity
// that is none of the known words, is refused rather than sent as something else.
Result<ChatAlert, NodeError> read_alert(const ValueMap& inputs, std::string message, std::string_view fourth_input) {
  ChatAlert alert;
  alert.message = std::move(message);
  VERIDED_TRY(severity, node_config::word_or(inputs, "severity", severity_words(), 0));
  alert.severity = std::string(severity_words()[*severity]);
  VERIDED_TRY(fourth, node_config::optional_text(inputs, fourth_input));
  alert.fourth = std::move(*fourth);
  VERIDED_TRY(entries, alert_entries(inputs));
  alert.entries = std::move(*entries);
  return alert;
}

class ChatAlertNode final : public builtin::BuiltinNode {
 public:
  ChatAlertNode(const ChatChannel& channel, AlertSettings settings)
      : BuiltinNode(channel.type_name, chat_instance_inputs(channel), chat_outputs(Describe::Yes)),
        channel_(channel),
        settings_(settings) {}

  async::Task<NodeResult> execute(ValueMap inputs, workflow::ExecutionContext) const override {
    const auto* url_text = node_config::find_string(inputs, "webhook_url");
    if (url_text == nullptr) co_return std::unexpected(NodeError::missing_input("webhook_url"));
    VERIDED_CO_TRY(url, node_egress::checked_target_url(url_text->view(), "webhook_url", settings_.private_first_hop));
    VERIDED_CO_TRY(message, node_config::get_str(inputs, "message"));
    VERIDED_CO_TRY(alert, read_alert(inputs, std::move(*message), channel_.fourth_input));
    const AlertIdentity identity = make_alert_identity();
    std::string payload = document_text(channel_.document(*alert));
    auto delivering = deliver_alert(node_egress::shared_alert_client(settings_.private_first_hop), std::move(*url),
                                    std::move(payload), settings_.max_retries, delivery_rule(channel_.channel),
                                    settings_.timeout);
    const DeliveryOutcome outcome = co_await std::move(delivering);
    co_return alert_outputs(outcome, identity);
  }

 private:
  const ChatChannel& channel_;
  AlertSettings settings_;
};

}  // namespace

std::unique_ptr<workflow::NodeFactory> chat_alert_factory(const ChatChannel& channel) {
  workflow::NodeMetadata metadata = catalogue::metadata(catalogue::row(channel.type_name, "alerts"),
                                                        chat_inputs(channel, Describe::No), chat_outputs(Describe::No));
  return std::make_unique<catalogue::Factory>(
      std::move(metadata), [&channel](ValueMap config) -> Result<std::unique_ptr<workflow::Node>, NodeError> {
        VERIDED_TRY(settings, read_alert_settings(config));
        return std::make_unique<ChatAlertNode>(channel, *settings);
      });
}

}  // namespace verided::nodes::alerts
