// The values behind the Python classes that describe a server before it is built:
// `VelderConfig` (the whole server configuration record), `Preset` (one of the five
// ready-made middleware stacks, by code), `HandlerParam` and `HandlerInfo` (a handler's
// declared parameter and its OpenAPI description) and `WsMessage` (a WebSocket sender id
// with a message text). All are immutable after construction and read without a borrow
// conflict; consumers copy the record out.
#pragma once

#include <string>

#include "bindings/python/frame/class_builder.hpp"
#include "velder/config.hpp"
#include "velder/handler.hpp"
#include "velder/middleware_config.hpp"
#include "velder/openapi.hpp"

namespace verided::py::velder_server {

struct PyVelderConfig {
  velder::VelderConfig config;
};

struct PyPreset {
  velder::VelderPreset preset = velder::VelderPreset::None;
};

struct PyHandlerParam {
  velder::HandlerParam param;
};

struct PyHandlerInfo {
  velder::HandlerInfo info;
};

struct PyWsMessage {
  std::string sender_id;
  std::string content;
};

}  // namespace verided::py::velder_server

VERIDED_PY_CLASS(verided::py::velder_server::PyVelderConfig);
VERIDED_PY_CLASS(verided::py::velder_server::PyPreset);
VERIDED_PY_CLASS(verided::py::velder_server::PyHandlerParam);
VERIDED_PY_CLASS(verided::py::velder_server::PyHandlerInfo);
VERIDED_PY_CLASS(verided::py::velder_server::PyWsMessage);
