// Password literals in SQL text that is about to be logged: the redaction step's masking
// (redact/sql_password_mask.hpp), under the names the database framework's logs use. For
// logs only: the statement sent to the database is never changed. Any thread.
#pragma once

#include "redact/sql_password_mask.hpp"

namespace verided::vantor {

using redact::kPasswordMarker;
using redact::mask_password_literals;
using redact::mask_password_literals_if_any;

}  // namespace verided::vantor
