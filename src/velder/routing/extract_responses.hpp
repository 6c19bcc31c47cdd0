// The responses of typed handlers and what they log. A client body carries a fixed short
// message, never the failure's detail: the detail goes to DEBUG or ERROR events of the
// target `_verided::velder_extract`, the WARN events carry only its length. Also the
// request parts a typed handler reads (query and cookie pairs, the header a parameter
// names). Pure functions apart from the events; safe from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "velder/http_types.hpp"

namespace verided::velder::extract {

inline constexpr std::string_view kLogTarget = "_verided::velder_extract";
inline constexpr std::string_view kRequestRejected = "Request rejected";
inline constexpr std::string_view kInternalServerError = "Internal server error";
inline constexpr std::string_view kInvalidInput = "invalid input";

// The largest body a typed handler collects (16 MiB + 8 KiB), and the limit the refusal names.
inline constexpr std::size_t kBodyCollectionLimit = 16'785'408;
inline constexpr std::size_t kBodyReportedLimit = 16'777'216;

// status, content-type application/json and the body as given.
Response json_response(std::uint16_t status, std::string body);
// {"error":{"code":"<reason phrase or ERROR>","message":"<message>"}} with that status.
Response error_json_response(std::uint16_t status, std::string_view message);

// A failed step: below 500 answers that status with "Request rejected" (detail at DEBUG, its
// length at WARN); 500 and above answer 500 with "Internal server error" (detail at ERROR).
Response map_failure(std::uint16_t status, std::string_view context, std::string_view detail,
                     std::string_view handler);
// A value that failed extraction or conversion: 400 "invalid input"; the error at DEBUG.
Response coercion_failed(std::string_view error, std::string_view handler, std::string_view extractor);
// An exception carrying a status and a JSON body: the status when it lies in 200 to 999,
// else 500 (a status of 100 to 199 could never end the exchange), with that body.
Response handler_error(std::optional<std::uint16_t> status, std::string body, std::string_view handler);
// Any other exception: 400 "Request rejected"; its text at DEBUG, its length at WARN.
Response handler_raised(std::string_view error, std::string_view handler);
// A handler's result no JSON text carries (a set, bytes, NaN): 500, the message "handler
// result cannot be written as JSON: {refusal}", where the refusal names the field and its
// type, never the value.
Response result_unwritable(std::string_view refusal, std::string_view handler);
// The body that no conversion could render.
inline constexpr std::string_view kHandlerErrorFallbackBody =
    R"({"error":{"code":"HANDLER_ERROR","message":"handler raised VelderHandlerError"}})";

// The refusal of a body above the collection limit (400, the multipart "body too large" error).
Response body_too_large_response();

// Form-decoded query pairs; a repeated name keeps its first value.
std::vector<std::pair<std::string, std::string>> query_pairs(std::string_view query);
// The pairs of every cookie header ("a=1; b=2"), a repeated name keeping its first value.
std::vector<std::pair<std::string, std::string>> cookie_pairs(const Headers& headers);
// The header a parameter names ("x_request_id" -> "x-request-id"); none when that is not a
// header name.
std::optional<std::string> header_name_for(std::string_view parameter);

}  // namespace verided::velder::extract
