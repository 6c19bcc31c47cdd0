// Driving one router in process: a request in, the response out, on the shared test runner.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "support/run_task.hpp"
#include "velder/router.hpp"

namespace verided::velder::testing {

inline Response call(const Router& router, Request request) {
  return async::testing::run_task(router.call(std::move(request)));
}

inline Request request_with(std::string method, std::string target, std::vector<http::Header> headers = {},
                            std::string body = {}) {
  Request r = Request::make(std::move(method), std::move(target), std::move(body));
  for (auto& h : headers) r.headers.add(std::move(h.name), std::move(h.value));
  return r;
}

// A handler that answers 200 "ok" and counts its runs.
inline Handler counting_handler(std::shared_ptr<int> runs) {
  return [runs](Request) -> async::Task<Response> {
    ++*runs;
    co_return Response::text(200, "ok");
  };
}

}  // namespace verided::velder::testing
