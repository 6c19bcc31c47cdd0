/*
 * Registers closures with a Velder application, each run at its assembly position on the context
 * whose router is being built. The MCP and agent-to-agent closures mount a router of their own and
 * merge it in; the governance and session closures wrap the router in a layer. A failed mount,
 * merge or gate check comes back as the step's error. Each closure owns copies of the settings it
 * uses, so none of them refers to `settings` after install_channels returns.
 */
#include "velder/channels/install_channels.hpp"

#include "velder/channels/a2a_channel.hpp"

namespace verided::velder::channels {

namespace {

Result<void, VelderError> merge_mounted(Result<std::optional<Router>, VelderError> mounted, AssemblyContext& ctx) {
  // An error passes through, while an empty optional means the channel chose not to mount: that is
  // success, with the router untouched.
  if (!mounted) return std::unexpected(std::move(mounted.error()));
  if (!*mounted) return {};
  return ctx.router.merge(std::move(**mounted));
}

// The card and RPC routes as reserved claims; a card without a usable RPC path stops the
// assembly here, before any user route is claimed.
Result<std::vector<RouteClaim>, VelderError> a2a_claims(const std::shared_ptr<const a2a::A2AService>& service,
                                                        const Velder& app) {
  const auto ingress = app.config().a2a_ingress_status().kind;
  // Without a service, or with an ingress that is off or admits nobody, no path is reserved. The
  // null test must stay ahead of the dereference below.
  if (!service || ingress == IngressStatus::Kind::Disabled || ingress == IngressStatus::Kind::AdmitsNothing) {
    return std::vector<RouteClaim>{};
  }
  auto path = a2a_rpc_path(*service);
  if (!path) return std::unexpected(std::move(path.error()));
  return std::vector<RouteClaim>{{"GET", std::string(kAgentCardPath), "reserved A2A route"},
                                 {"POST", std::move(*path), "reserved A2A route"}};
}

}  // namespace

void install_channels(Velder& app, ChannelSettings settings) {
  app.set_assembly_step(AssemblyPosition::Mcp, [gate = settings.mcp_gate](const Velder& app, AssemblyContext& ctx) {
    // The registry is fetched when the step runs, so handlers registered between install_channels
    // and assembly are included.
    auto registry = std::make_shared<const HandlerRegistry>(app.handler_registry());
    return merge_mounted(mcp_channel::mount(app.config(), std::move(registry), gate, ctx.worker_limit), ctx);
  });
  auto service = settings.a2a_service;
  app.set_assembly_step(
      AssemblyPosition::A2a,
      [service](const Velder& app, AssemblyContext& ctx) { return merge_mounted(mount_a2a(app.config(), service), ctx); },
      [service](const Velder& app) { return a2a_claims(service, app); });
  if (settings.governance) {
    GovernanceSettings gov = *settings.governance;
    app.set_assembly_step(AssemblyPosition::Governance, [gov](const Velder&, AssemblyContext& ctx) -> Result<void, VelderError> {
      auto layer = governance_gate_for(GovernanceLayerState{gov.trusted_tenant_header, std::nullopt, gov.engine}, gov.sources);
      if (!layer) return std::unexpected(std::move(layer.error()));
      ctx.router.layer(*layer);
      return {};
    });
  }
  if (settings.session) {
    SessionSettings session = *settings.session;
    app.set_assembly_step(AssemblyPosition::Session, [session](const Velder&, AssemblyContext& ctx) -> Result<void, VelderError> {
      ctx.router.layer(session_layer(session.config, session.backend));
      return {};
    });
  }
}

}  // namespace verided::velder::channels
