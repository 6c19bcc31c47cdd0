// The diagnostic events of the framework's data operations, one function per event, so
// that every emitter writes the same target, message and fields. An event is built only
// when some sink wants its level; statements appear only after password masking and
// driver errors only redacted. Emitting never changes the operation's outcome. Any thread.
#pragma once

#include <cstddef>
#include <string_view>

#include "redact/driver_error.hpp"

namespace verided::vantor::data_events {

// express bulk upsert: the tenant conflict guard refused an item (WARN).
void bulk_upsert_tenant_refused(std::string_view model, std::size_t attempted);
// express bulk upsert: a row failed and the batch was rolled back (WARN).
void bulk_upsert_rolled_back(std::string_view model, std::size_t attempted, const redact::DriverError& first_error);
// express read cache: another reader filled the slot first (DEBUG).
void cache_slot_already_populated(std::string_view model);
// A generated node is about to run its statement (DEBUG): `kind` is "create", "read",
// "update", "list", "upsert" or "count".
void crud_executing(std::string_view kind, std::string_view sql);
void crud_executing_delete(std::string_view sql, bool soft_delete);
void bulk_executing_delete(std::string_view sql);
void bulk_executing_create_chunk(std::string_view sql);
// The fabric write guard refused a write without a body (WARN).
void fabric_null_body_on_write(std::string_view operation, std::string_view model);

}  // namespace verided::vantor::data_events
