#include "infra/sql/internal/checkpoint_rows.hpp"

#include <fmt/format.h>

#include "core/digest.hpp"
#include "core/text_forms.hpp"
#include "infra/sql/sql_support.hpp"
#include "observability/diag.hpp"

namespace verided::infra {

std::string checkpoint_row_digest(std::string_view checkpoint_id, std::string_view data) {
  return core::sha256_hex(fmt::format("{}:{}{}:{}", checkpoint_id.size(), checkpoint_id, data.size(), data));
}

Result<WorkflowCheckpoint, StoreError> decode_checkpoint_row(std::string_view checkpoint_id, std::string_view data,
                                                             std::optional<std::string_view> digest) {
  if (digest && *digest != checkpoint_row_digest(checkpoint_id, data)) {
    return unexpected(StoreError::integrity(fmt::format(
        "checkpoint {} does not match the digest it was stored with: the stored record was altered or damaged",
        core::text_forms::string_debug(checkpoint_id))));
  }
  auto decoded = decode_checkpoint(data);
  if (!decoded) return unexpected(StoreError::serialization(json_error_text(decoded.error())));
  return std::move(*decoded);
}

void report_skipped_checkpoint_row(std::string_view store, std::string_view checkpoint_id, const StoreError& error) {
  observability::emit(observability::Level::Warn, "verided_infra::checkpoints", "skipped a damaged checkpoint row",
                      {{"store", std::string(store)},
                       {"checkpoint_id", std::string(checkpoint_id)},
                       {"error", error.message()}});
}

}  // namespace verided::infra
