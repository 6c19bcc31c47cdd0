// Helpers for the server tests: handlers built from lambdas, and one request through a
// built router in process (the same entry the serve loop and the ASGI engine use).
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "support/run_task.hpp"
#include "velder/application/velder.hpp"

namespace verided::velder::testing {

using async::Task;

inline HandlerDef handler_def(std::string name, HandlerFn fn, std::vector<HandlerParam> params = {},
                              std::shared_ptr<const AuthGuard> guard = nullptr) {
  return HandlerDef{std::move(name), std::nullopt, make_handler(std::move(fn), std::move(params)), std::move(guard)};
}

// A handler that answers its inputs as an object.
inline HandlerFn echo_inputs() {
  return [](ValueMap inputs) -> Task<HandlerResult> { co_return Value(std::move(inputs)); };
}

inline HandlerParam param(std::string name, bool required, std::optional<Value> def = std::nullopt) {
  return HandlerParam{std::move(name), ParamType::of(ParamType::Kind::Any), required, std::move(def), std::nullopt};
}

inline Response send(const Router& router, Request request) { return async::testing::run_task(router.call(std::move(request))); }

inline Response post_json(const Router& router, std::string target, std::string body) {
  Request r = Request::make("POST", std::move(target), std::move(body));
  r.headers.add("content-type", "application/json");
  return send(router, std::move(r));
}

inline Response get(const Router& router, std::string target) { return send(router, Request::make("GET", std::move(target))); }

inline Router build(const Velder& app) {
  auto r = app.router();
  if (!r) throw std::runtime_error(r.error().message());
  return std::move(*r);
}

}  // namespace verided::velder::testing
