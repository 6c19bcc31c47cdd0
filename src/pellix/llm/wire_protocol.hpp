// The request and response dialect spoken at a deployment: the wire protocols of the LLM
// wire, named here for the client's deployments. Plain enumeration; any thread.
#pragma once

#include "llm/wire_protocol.hpp"

namespace verided::pellix::llm {

using ::verided::llm::kWireProtocolCount;
using ::verided::llm::to_string;
using ::verided::llm::WireProtocol;

}  // namespace verided::pellix::llm
