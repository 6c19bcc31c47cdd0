// Installs the protocol channels and request layers of this component at their assembly
// positions of a Velder application: MCP (5), agent-to-agent (6), the governance gate (11)
// and the session layer (16, outermost). Each is optional; an absent setting leaves the
// position's default (MCP is mounted without governance).
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "a2a/service.hpp"
#include "governance/engine.hpp"
#include "velder/application/velder.hpp"
#include "velder/channels/governance_gate.hpp"
#include "velder/channels/mcp_channel.hpp"
#include "velder/channels/session_layer.hpp"

namespace verided::velder::channels {

struct GovernanceSettings {
  std::shared_ptr<governance::GovernanceEngine> engine;
  std::optional<std::string> trusted_tenant_header;
  // Where verified tenant claims can come from; the authentication plugin knows.
  TenantIdentitySources sources;
};

struct SessionSettings {
  SessionConfig config;
  std::shared_ptr<SessionBackend> backend;
};

struct ChannelSettings {
  std::shared_ptr<const McpGovernanceGate> mcp_gate;
  std::shared_ptr<const a2a::A2AService> a2a_service;
  std::optional<GovernanceSettings> governance;
  std::optional<SessionSettings> session;
};

void install_channels(Velder& app, ChannelSettings settings);

}  // namespace verided::velder::channels
