// The values behind the Python classes that describe a server before it is built:
// `VelderConfig` (the whole server configuration record), `Preset` (one of the five
// ready-made middleware stacks, by code), `HandlerParam` and `HandlerInfo` (a handler's
// declared parameter and its OpenAPI description) and `WsMessage` (a WebSocket sender id
// with a message text). All are immutable after construction and read without a borrow
// conflict; consumers copy the record out.
#pragma once

#include <string>

#include "bindings/python/frame/class_builder.hpp"
#include "velder/application/config.hpp"
#include "velder/middleware/middleware_config.hpp"
#include "velder/routing/handler.hpp"
#include "velder/routing/openapi.hpp"

namespace verided::py::velder {

struct PyVelderConfig {
  verided::velder::VelderConfig config;
};

struct PyPreset {
  verided::velder::VelderPreset preset = verided::velder::VelderPreset::None;
};

struct PyHandlerParam {
  verided::velder::HandlerParam param;
};

struct PyHandlerInfo {
  verided::velder::HandlerInfo info;
};

struct PyWsMessage {
  std::string sender_id;
  std::string content;
};

}  // namespace verided::py::velder

VERIDED_PY_CLASS(verided::py::velder::PyVelderConfig);
VERIDED_PY_CLASS(verided::py::velder::PyPreset);
VERIDED_PY_CLASS(verided::py::velder::PyHandlerParam);
VERIDED_PY_CLASS(verided::py::velder::PyHandlerInfo);
VERIDED_PY_CLASS(verided::py::velder::PyWsMessage);
