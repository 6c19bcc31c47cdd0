// Test support: replaces a TAOD runner's chat function, so a test decides exactly when (and
// whether) a reply arrives and sees the token the run cancels when it abandons the call.
// Nothing outside C++ tests reaches this.
#pragma once

#include <utility>

#include "pellix/executor/taod_runner.hpp"

namespace verided::testing {

struct TaodRunnerSeam {
  static void set_chat(pellix::executor::TaodRunner& runner, pellix::executor::ChatFunction chat) {
    runner.chat_ = std::move(chat);
  }
};

}  // namespace verided::testing
