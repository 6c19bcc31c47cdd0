/*
 * Turns failures into client responses and checks both halves of the outcome: the status and JSON
 * body the client receives, and the log events that hold what the body leaves out. Each test calls
 * a response builder; those that check logging then search the capture sink for an event by
 * message and handler name. The sink is installed in SetUp because an event logged before that
 * would not be found.
 */
#include "velder/routing/extract_responses.hpp"

#include <gtest/gtest.h>

#include "observability/diag.hpp"

namespace verided::velder::extract {
namespace {

using observability::CaptureSink;
using observability::Level;

class ExtractResponses : public ::testing::Test {
 protected:
  void SetUp() override { sink_ = CaptureSink::install(); }
  void TearDown() override { sink_->uninstall(); }

  // The event of that message for the handler under test.
  std::optional<observability::Event> event(std::string_view message) const {
    // The handler name is compared as well as the message, so an event logged for another handler
    // does not match. field() gives a null pointer for an absent field, which is why it is tested
    // before it is dereferenced.
    for (auto& e : sink_->events_for(kLogTarget))
      if (e.message == message && e.field("handler") && *e.field("handler") == handler_) return e;
    return std::nullopt;
  }

  // The fixture's own address goes into the name, so two fixtures alive at the same time have
  // different handler names.
  std::string handler_ = "h-" + std::to_string(reinterpret_cast<std::uintptr_t>(this));
  std::shared_ptr<CaptureSink> sink_;
};

TEST_F(ExtractResponses, FailuresBelow500KeepTheDetailOutOfTheBodyAndTheWarning) {
  Response r = map_failure(400, "parse body as JSON object", "parse JSON: secret detail", handler_);
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(r.body, R"({"error":{"code":"Bad Request","message":"Request rejected"}})");
  EXPECT_EQ(r.headers.get("content-type"), std::optional<std::string_view>("application/json"));
  auto debug = event("velder.extract.redacted_detail");
  ASSERT_TRUE(debug);
  EXPECT_EQ(debug->level, Level::Debug);
  EXPECT_EQ(*debug->field("detail"), "parse JSON: secret detail");
  auto warn = event("velder.extract.request_rejected");
  ASSERT_TRUE(warn);
  EXPECT_EQ(warn->level, Level::Warn);
  EXPECT_EQ(warn->field("detail"), nullptr);
  // The warning carries only the length of the detail: "parse JSON: secret detail" is 25
  // characters. The text itself is found only in the debug event.
  EXPECT_EQ(*warn->field("detail_len"), "25");
}

TEST_F(ExtractResponses, FailuresFrom500AnswerPlain500AndLogAtError) {
  Response r = map_failure(503, "build request", "boom", handler_);
  // The given 503 is not passed on; a failure from 500 upwards is answered as 500, with a fixed
  // message in place of "boom".
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(r.body, R"({"error":{"code":"Internal Server Error","message":"Internal server error"}})");
  auto error = event("velder.extract.internal_error");
  ASSERT_TRUE(error);
  EXPECT_EQ(error->level, Level::Error);
  EXPECT_EQ(*error->field("detail"), "boom");
}

TEST_F(ExtractResponses, CoercionAndRaisedExceptionsAnswer400) {
  Response coercion = coercion_failed("invalid literal for int() with base 10: 'abc'", handler_, "Path");
  EXPECT_EQ(coercion.body, R"({"error":{"code":"Bad Request","message":"invalid input"}})");
  ASSERT_TRUE(event("velder.endpoint_extract.coercion_failed"));
  EXPECT_EQ(*event("velder.endpoint_extract.coercion_failed")->field("extractor"), "Path");

  Response raised = handler_raised("lookup table missing", handler_);
  EXPECT_EQ(raised.status, 400);
  EXPECT_EQ(raised.body, R"({"error":{"code":"Bad Request","message":"Request rejected"}})");
  EXPECT_EQ(*event("velder.handler_extract.raised")->field("error"), "lookup table missing");
  // Two events come from one raised exception: the first holds the error text, the second only its
  // length, 20 for "lookup table missing".
  EXPECT_EQ(*event("velder.handler_extract.rejected")->field("detail_len"), "20");
}

TEST_F(ExtractResponses, HandlerErrorStatusOutsideFinalRangeBecomes500) {
  struct Case {
    std::optional<std::uint16_t> given;
    std::uint16_t answered;
  };
  // Statuses from 200 to 999 pass through, with both ends tested along with their outer neighbours
  // 199 and 1000. An informational status such as 100 is not a final answer, so it becomes 500, as
  // does a missing status. The body is kept unchanged in each case.
  for (const Case& c : {Case{404, 404}, Case{200, 200}, Case{999, 999}, Case{42, 500}, Case{100, 500}, Case{199, 500},
                        Case{1000, 500}, Case{std::nullopt, 500}}) {
    Response r = handler_error(c.given, R"({"detail":"x"})", handler_);
    EXPECT_EQ(r.status, c.answered);
    EXPECT_EQ(r.body, R"({"detail":"x"})");
  }
}

TEST_F(ExtractResponses, StatusWithoutAReasonPhraseIsCodedError) {
  // 599 has no standard reason phrase to use as the code, so the fixed word ERROR stands in its
  // place.
  EXPECT_EQ(error_json_response(599, "x").body, R"({"error":{"code":"ERROR","message":"x"}})");
  Response too_large = body_too_large_response();
  // An oversized body is answered with 400, not with the 413 that HTTP defines for it.
  EXPECT_EQ(too_large.status, 400);
  EXPECT_EQ(too_large.body.find("16785408"), std::string::npos);
}

}  // namespace
}  // namespace verided::velder::extract
