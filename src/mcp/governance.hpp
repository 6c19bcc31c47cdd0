// What an MCP server needs to govern tool calls, in one include: the verified caller, the
// permission manager and its check, the governance records and the enforcer whose ladder
// judges each call.
#pragma once

#include "mcp/caller_identity.hpp"
#include "mcp/governance_enforcer.hpp"
#include "mcp/governance_policy.hpp"
#include "mcp/permission_manager.hpp"
