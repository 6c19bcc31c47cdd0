// VantorEngineBuilder: the settings of an engine with its enterprise components (write-side
// validation, the read-side classification policy, the slow-query threshold and the
// classification migration window) and `build`, which opens the engine with the framework's
// defaults for everything else. BuiltEngine is what `build` returns: the engine, whose model
// registry discloses the window's models, and the components it keeps.
//
// Thread safety: a builder is a plain value (copy it to share); `build` reads it only. The
// validation layer and the policy are immutable and shared with every engine built.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "async/task.hpp"
#include "core/result.hpp"
#include "vantor/classification/policy.hpp"
#include "vantor/connection/engine.hpp"
#include "vantor/error.hpp"
#include "vantor/model/validation.hpp"

namespace verided::vantor::connection {

struct BuiltEngine {
  std::shared_ptr<Engine> engine;
  std::shared_ptr<const validation::ValidationLayer> validation;
  std::shared_ptr<const classification::DataClassificationPolicy> classification;
  std::chrono::nanoseconds slow_query_threshold{};
};

class VantorEngineBuilder {
 public:
  static constexpr std::chrono::milliseconds kDefaultSlowQueryThreshold{1000};

  explicit VantorEngineBuilder(std::string database_url) : database_url_(std::move(database_url)) {}

  // Each setter replaces its setting as a whole.
  VantorEngineBuilder& slow_query_threshold(std::chrono::nanoseconds threshold);
  VantorEngineBuilder& migration_window(std::set<std::string> models);
  VantorEngineBuilder& validation(std::shared_ptr<const validation::ValidationLayer> layer);
  VantorEngineBuilder& classification(std::shared_ptr<const classification::DataClassificationPolicy> policy);

  const std::string& database_url() const { return database_url_; }
  bool has_validation() const { return validation_ != nullptr; }
  bool has_classification() const { return classification_ != nullptr; }

  // The configuration `build` connects: the URL's defaults and the window's names.
  VantorConfig config() const;
  // Connects the engine on a copy of these settings; the connection's error, with the
  // components dropped, on failure.
  async::Task<Result<BuiltEngine, VantorError>> build() const;

 private:
  std::string database_url_;
  std::chrono::nanoseconds slow_query_threshold_ = kDefaultSlowQueryThreshold;
  std::set<std::string> migration_window_;
  std::shared_ptr<const validation::ValidationLayer> validation_;
  std::shared_ptr<const classification::DataClassificationPolicy> classification_;
};

}  // namespace verided::vantor::connection
