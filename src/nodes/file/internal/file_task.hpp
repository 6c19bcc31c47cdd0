// One blocking step of a file node: runs a job on the blocking pool and turns a job that
// could not complete (it threw, for want of memory say) into ExecutionFailed
// "{what} task failed: {reason}". Safe from any thread.
#pragma once

#include <fmt/format.h>

#include <exception>
#include <optional>
#include <string>
#include <utility>

#include "async/blocking_pool.hpp"
#include "core/result.hpp"
#include "workflow/node_error.hpp"

namespace verided::nodes::file {

template <class T, class F>
async::Task<Result<T, workflow::NodeError>> run_file_task(std::string what, F job) {
  auto guarded = [what, job = std::move(job)]() mutable -> Result<T, workflow::NodeError> {
    try {
      return job();
    } catch (const std::exception& e) {
      return std::unexpected(workflow::NodeError::execution_failed(fmt::format("{} task failed: {}", what, e.what())));
    }
  };
  auto task = async::blocking(std::move(guarded));
  co_return co_await std::move(task);
}

}  // namespace verided::nodes::file
