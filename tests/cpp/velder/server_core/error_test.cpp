// VelderError: codes and statuses of every kind, the detail classes of the JSON body,
// what is logged instead of shown, and the typed-status answers.
#include <gtest/gtest.h>

#include "support/event_capture.hpp"
#include "velder/error.hpp"

using namespace verided::velder;
using verided::testing::DiagCapture;
namespace obs = verided::observability;

namespace {

// One expected answer. The body is compared as exact text, so the key order and spacing of the
// JSON count as well as its values.
struct Row {
  VelderError error;
  int status;
  std::string body;
};

// The rows show two kinds of body. Errors such as missing_param or route_conflict put their own
// message in "error". The others send a fixed text, "Request rejected" with a 400 or "internal
// server error" with a 500, and only "code" tells them apart.
TEST(VelderErrorResponse, EachClassAnswersItsStatusAndBody) {
  const std::vector<Row> rows = {
      {VelderError::handler_not_found("greet"), 404, R"({"error":"handler not found: greet","code":"HANDLER_NOT_FOUND"})"},
      {VelderError::invalid_input("x"), 400, R"({"error":"Request rejected","code":"INVALID_INPUT"})"},
      {VelderError::serialization("x"), 400, R"({"error":"Request rejected","code":"SERIALIZATION_ERROR"})"},
      {VelderError::mcp("x"), 400, R"({"error":"Request rejected","code":"MCP_ERROR"})"},
      {VelderError::missing_param("a"), 400, R"({"error":"missing required parameter: a","code":"MISSING_PARAM"})"},
      {VelderError::duplicate_handler("a"), 409, R"({"error":"duplicate handler name: a","code":"DUPLICATE_HANDLER"})"},
      {VelderError::execution("boom"), 500, R"({"error":"internal server error","code":"EXECUTION_ERROR"})"},
      {VelderError::config("bad"), 500, R"({"error":"internal server error","code":"CONFIG_ERROR"})"},
      {VelderError::bind("x"), 500, R"({"error":"internal server error","code":"BIND_ERROR"})"},
      {VelderError::route_conflict("r"), 409, R"({"error":"route conflict: r","code":"ROUTE_CONFLICT"})"},
      {VelderError::auth_required("t"), 401, R"({"error":"authentication required: t","code":"AUTH_REQUIRED"})"},
      {VelderError::forbidden("t"), 403, R"({"error":"insufficient privileges: t","code":"FORBIDDEN"})"},
      {VelderError::depth_exceeded("handler response", 256), 400,
       R"({"error":"nesting depth exceeded (256) while walking handler response","code":"DEPTH_EXCEEDED"})"},
      {VelderError::fanout_exceeded("MCP/HTTP arguments", 1024, VelderError::FanoutKind::Array), 400,
       R"({"error":"fanout exceeded (1024 array elements) while walking MCP/HTTP arguments","code":"FANOUT_EXCEEDED"})"},
      {VelderError::fanout_exceeded("handler response", 9, VelderError::FanoutKind::Object), 400,
       R"({"error":"fanout exceeded (9 object keys) while walking handler response","code":"FANOUT_EXCEEDED"})"},
      {VelderError::reserved_input_key("__x__"), 400,
       R"j({"error":"reserved input key `__x__` is assigned by the server and cannot be supplied by a client (RESERVED_INPUT_KEY)","code":"RESERVED_INPUT_KEY"})j"},
      {VelderError::internal("x"), 500, R"({"error":"internal server error","code":"INTERNAL_ERROR"})"},
  };
  for (const auto& row : rows) {
    // The rows are const, so a temporary copy is converted, as the other tests here convert
    // temporaries.
    Response r = VelderError(row.error).into_response();
    EXPECT_EQ(r.status, row.status) << row.body;
    EXPECT_EQ(r.body, row.body);
    EXPECT_EQ(r.headers.get("content-type"), "application/json");
    // Only the 401 carries a challenge.
    const auto challenge = r.headers.get("www-authenticate");
    if (row.status == 401)
      EXPECT_EQ(challenge, R"(Bearer realm="velder")");
    else
      EXPECT_FALSE(challenge) << row.body;
  }
}

TEST(VelderErrorResponse, RedactedDetailGoesOnlyToTheDebugEvent) {
  // The capture must exist before into_response() runs, because the events are emitted during that
  // call.
  DiagCapture capture;
  Response r = VelderError::invalid_input("request body must be a JSON object").into_response();
  EXPECT_EQ(r.body, R"({"error":"Request rejected","code":"INVALID_INPUT"})");
  auto debug = capture.with_message("velder.api_error.redacted_detail");
  ASSERT_EQ(debug.size(), 1u);
  // The debug event holds the whole message, including the "invalid input: " prefix that the
  // factory puts before the caller's text.
  EXPECT_EQ(*debug[0].field("error"), "invalid input: request body must be a JSON object");
  EXPECT_EQ(debug[0].target, "verided_velder::error");
  auto warn = capture.with_message("velder.api_error status=4xx detail redacted from client body");
  ASSERT_EQ(warn.size(), 1u);
  // The length counts the prefixed message, not just the caller's text: "invalid input: " is 15
  // characters and "request body must be a JSON object" is 34, which makes 49.
  EXPECT_EQ(*warn[0].field("detail_len"), "49");
  // field() gives a null pointer for an absent field. The warning may state how long the detail is
  // but must not carry its text.
  EXPECT_EQ(warn[0].field("error"), nullptr);
}

// A 5xx differs from a redacted 4xx: the full message goes into the error-level event itself,
// while the body keeps only the generic text.
TEST(VelderErrorResponse, ServerErrorsLogTheFullMessageAndShowNoStack) {
  DiagCapture capture;
  Response r = VelderError::config("max_workers = 0 would block").into_response();
  EXPECT_EQ(r.status, 500);
  // The setting's name stands for the whole detail here; finding it in the body would mean the
  // configuration message reached the client.
  EXPECT_EQ(r.body.find("max_workers"), std::string::npos);
  auto events = capture.with_message("velder.api_error status=5xx");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].level, obs::Level::Error);
  EXPECT_EQ(*events[0].field("error"), "configuration error: max_workers = 0 would block");
}

TEST(VelderErrorResponse, ShownErrorsLogNothing) {
  DiagCapture capture;
  (void)VelderError::missing_param("x").into_response();
  // The check goes by target rather than by message text, so an event of any wording under the
  // error target fails it.
  EXPECT_TRUE(capture.events_for("verided_velder::error").empty());
}

TEST(VelderErrorResponse, TypedStatusSendsTheHandlersBody) {
  const std::string body = R"({"teapot": true})";
  // Each pair is the status asked for and the status sent. 999 passes unchanged, while 99 and 1000
  // lie just outside the accepted range and become 500. The handler's body is sent in either case.
  for (auto [status, expected] : std::vector<std::pair<int, int>>{{418, 418}, {99, 500}, {1000, 500}, {999, 999}}) {
    Response r = VelderError::typed_status(static_cast<std::uint16_t>(status), body).into_response();
    EXPECT_EQ(r.status, expected);
    EXPECT_EQ(r.body, body);
    EXPECT_EQ(r.headers.get("content-type"), "application/json");
  }
}

// One call mixes four cases: a header that replaces a default, a value with a line break, a name
// with a space, and a value with bytes outside ASCII. The bad pairs are dropped one by one and the
// rest of the answer still goes out.
TEST(VelderErrorResponse, TypedHeadersReplaceAndSkipInvalidPairs) {
  Response r = VelderError::typed_status_with_headers(
                   201, "<p/>",
                   {{"Content-Type", "text/html"}, {"x-bad", "a\nb"}, {"bad name", "v"}, {"X-Ok", "caf\xc3\xa9"}})
                   .into_response();
  EXPECT_EQ(r.status, 201);
  // The handler's value takes the place of the application/json that a typed status otherwise
  // gets. The lower-case lookup also shows that names match without regard to case.
  EXPECT_EQ(r.headers.get("content-type"), "text/html");
  EXPECT_FALSE(r.headers.contains("x-bad"));
  EXPECT_FALSE(r.headers.contains("bad name"));
  // The two bytes of the UTF-8 "é" come back unchanged, so a value need not be ASCII to be kept.
  EXPECT_EQ(r.headers.get("x-ok"), "caf\xc3\xa9");
  // The message names the status only. It keeps the words "with headers" even when the header list
  // is empty.
  EXPECT_EQ(VelderError::typed_status_with_headers(201, "", {}).message(), "handler-raised typed status 201 with headers");
}

// MCP clients get a bare text instead of a JSON body, and the redacted detail goes to an event
// name of its own.
TEST(McpClientErrorText, RedactsServerAndClientDetailKinds) {
  DiagCapture capture;
  EXPECT_EQ(mcp_client_error_text(VelderError::invalid_input("secret")), "Request rejected");
  EXPECT_EQ(mcp_client_error_text(VelderError::typed_status(418, "{}")), "Request rejected");
  auto debug = capture.with_message("velder.mcp.redacted_detail");
  // Both redacted calls above left one event each, in call order, so index 0 belongs to
  // invalid_input.
  ASSERT_EQ(debug.size(), 2u);
  EXPECT_EQ(*debug[0].field("error"), "invalid input: secret");
  // Without this, the two earlier events would still be there and the emptiness check below would
  // fail.
  capture.clear();
  EXPECT_EQ(mcp_client_error_text(VelderError::missing_param("x")), "missing required parameter: x");
  EXPECT_TRUE(capture.with_message("velder.mcp.redacted_detail").empty());
}

}  // namespace
