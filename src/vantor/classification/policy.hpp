// DataClassificationPolicy: the read-side classification policy of an engine, the lowest
// level masked on read and whether access to classified data is audited; and
// MigrationWindow, the names of the models whose undeclared fields an engine discloses
// while their authors add classifications. Plain immutable values; any thread.
#pragma once

#include <set>
#include <string>
#include <string_view>
#include <utility>

#include "core/utf8.hpp"
#include "vantor/error.hpp"

namespace verided::vantor::classification {

struct DataClassificationPolicy {
  bool audit_access = false;
  DataClassification mask_threshold = DataClassification::Sensitive;

  // True when the level is at or above the threshold.
  bool requires_masking(DataClassification level) const { return level >= mask_threshold; }

  friend bool operator==(const DataClassificationPolicy&, const DataClassificationPolicy&) = default;
};

class MigrationWindow {
 public:
  // The closed window: no model.
  MigrationWindow() = default;
  explicit MigrationWindow(std::set<std::string> models) : models_(std::move(models)) {}

  // A name a window may hold: something besides White_Space, and no NUL anywhere.
  static bool valid_model_name(std::string_view model) {
    return !core::utf8::trim_white_space(model).empty() && model.find('\0') == std::string_view::npos;
  }

  // This window's names plus `model` as given. REQUIRES: valid_model_name(model).
  MigrationWindow widened(std::string model) const {
    MigrationWindow next = *this;
    next.models_.insert(std::move(model));
    return next;
  }

  bool is_closed() const { return models_.empty(); }
  // Exact membership: case and white space count.
  bool covers(std::string_view model) const { return models_.find(std::string(model)) != models_.end(); }
  // Ascending byte order.
  const std::set<std::string>& models() const { return models_; }

 private:
  std::set<std::string> models_;
};

}  // namespace verided::vantor::classification
