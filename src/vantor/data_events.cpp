/*
 * Turns outcomes of data operations into structured log events with fixed targets and field names.
 * The statement events share one helper that checks the Debug level, masks the SQL and then emits,
 * while the warnings and the cache event call the emitter directly. No state is kept between calls
 * and nothing is reported back to the caller.
 */
#include "vantor/data_events.hpp"

#include <fmt/format.h>

#include "observability/diag.hpp"
#include "redact/driver_error_redact.hpp"
#include "vantor/sql_text/sql_log_mask.hpp"

namespace verided::vantor::data_events {

namespace {

namespace obs = observability;

constexpr std::string_view kExpress = "verided_vantor::express";
constexpr std::string_view kCrud = "verided_vantor::nodes::crud";
constexpr std::string_view kBulk = "verided_vantor::nodes::bulk";

// The masked statement is the first field and the extras follow it, so a single delete carries sql
// and then soft_delete.
void executing(std::string_view target, std::string message, std::string_view sql,
               std::vector<obs::Field> extra = {}) {
  // Checked before masking, so that a statement is not scanned when Debug is off.
  if (!obs::enabled(obs::Level::Debug)) return;
  std::vector<obs::Field> fields{{"sql", mask_password_literals(sql)}};
  for (auto& f : extra) fields.push_back(std::move(f));
  obs::emit(obs::Event{obs::Level::Debug, std::string(target), std::move(message), std::move(fields)});
}

}  // namespace

// attempted counts the whole batch while failed is fixed at 1 for the refused item: a batch of 50
// reports 50 and 1.
void bulk_upsert_tenant_refused(std::string_view model, std::size_t attempted) {
  obs::emit(obs::Level::Warn, kExpress,
            "bulk_upsert.partial_failure: an item's primary key is owned by another tenant; the conflict guard "
            "refused it and the batch is rolled back",
            {{"operation", "bulk_upsert"},
             {"model", std::string(model)},
             {"attempted", std::to_string(attempted)},
             {"failed", "1"}});
}

// failed repeats attempted because the rollback undoes the whole batch: 50 rows with one bad row
// report 50 and 50. The early return spares the redaction when warnings are off.
void bulk_upsert_rolled_back(std::string_view model, std::size_t attempted, const redact::DriverError& first_error) {
  if (!obs::enabled(obs::Level::Warn)) return;
  obs::emit(obs::Level::Warn, kExpress, "bulk_upsert.partial_failure: batch rolled back on first row error",
            {{"operation", "bulk_upsert"},
             {"model", std::string(model)},
             {"attempted", std::to_string(attempted)},
             {"failed", std::to_string(attempted)},
             {"first_error", redact::redact_driver_error(first_error)}});
}

void cache_slot_already_populated(std::string_view model) {
  obs::emit(obs::Level::Debug, kExpress, "cache slot already populated by concurrent reader",
            {{"model", std::string(model)}});
}

void crud_executing(std::string_view kind, std::string_view sql) {
  executing(kCrud, fmt::format("executing {}", kind), sql);
}

void crud_executing_delete(std::string_view sql, bool soft_delete) {
  executing(kCrud, "executing delete", sql, {{"soft_delete", soft_delete ? "true" : "false"}});
}

void bulk_executing_delete(std::string_view sql) { executing(kBulk, "executing bulk delete", sql); }

void bulk_executing_create_chunk(std::string_view sql) { executing(kBulk, "executing bulk create chunk", sql); }

void fabric_null_body_on_write(std::string_view operation, std::string_view model) {
  obs::emit(obs::Level::Warn, "verided_vantor::fabric_middleware", "fabric_integrity.null_body_on_write",
            {{"operation", std::string(operation)}, {"model", std::string(model)}});
}

}  // namespace verided::vantor::data_events
