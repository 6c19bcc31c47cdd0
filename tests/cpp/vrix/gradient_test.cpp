// Gradient thresholds with their validation on every read, dimension names and the
// per-dimension thresholds of plan gradients.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/json/reader.hpp"
#include "vrix/gradient.hpp"

namespace json = verided::core::json;
namespace v = verided::vrix;

namespace {

// Reads straight from text, so errors end with a line and column.
std::string gradient_text_error(std::string_view text) {
  auto r = v::GradientThresholds::deserialize(text);
  return r ? std::string("ok") : r.error().to_string();
}

// Reads from a parsed document, which no longer knows positions and has already merged duplicate
// names. The expected errors therefore differ from those of the text reader.
std::string gradient_value_error(std::string_view text) {
  auto doc = json::parse(text);
  EXPECT_TRUE(doc.has_value()) << text;
  auto r = v::GradientThresholds::from_value(*doc);
  return r ? std::string("ok") : r.error().to_string();
}

// Calls the check without any JSON. Its message carries the "delegation constraint violation"
// prefix that the table below leaves out.
std::string validation(double a, double f, double h, std::optional<double> c = std::nullopt) {
  auto r = v::validate_gradient(a, f, h, c);
  return r ? std::string("ok") : r.error().message();
}

}  // namespace

TEST(GradientThresholds, WritesShortestFloatsAndOnlyAPresentConfidence) {
  auto g = v::GradientThresholds::make(0.2, 0.5, 0.8);
  ASSERT_TRUE(g.has_value());
  std::string out;
  g->write_json(out);
  EXPECT_EQ(out, R"({"auto_approve":0.2,"flag":0.5,"hold":0.8})");
  auto with_c = v::GradientThresholds::make(0.2, 0.5, 0.8, 1.0);
  // Cleared so that the buffer holds this object alone, because it is read back further down.
  out.clear();
  with_c->write_json(out);
  EXPECT_EQ(out, R"({"auto_approve":0.2,"flag":0.5,"hold":0.8,"confidence_threshold":1.0})");
  // The value form sorts its members by name, while write_json keeps a fixed order with the
  // confidence last.
  EXPECT_EQ(with_c->to_value().dump(), R"({"auto_approve":0.2,"confidence_threshold":1.0,"flag":0.5,"hold":0.8})");
  auto back = v::GradientThresholds::deserialize(out);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(*back, *with_c);
}

TEST(GradientThresholds, ValidationReportsTheFirstBrokenRule) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    double a, f, h;
    std::optional<double> c;
    std::string_view want;
  };
  // The rules run in order: finite, within 0 to 1, then auto_approve <= flag <= hold. With flag
  // 1.5 and hold 1.0 both the range and the order are broken, and the range is reported. Equal
  // thresholds are valid, and so is -0.0, which is not below zero. Whole numbers appear in these
  // messages without a fraction, as "1", though the JSON writer gives "1.0".
  const Case cases[] = {
      {0.5, 0.5, 0.5, {}, "ok"},
      {0, 0, 0, {}, "ok"},
      {1, 1, 1, {}, "ok"},
      {-0.0, 0.5, 1, {}, "ok"},
      {0.1, 1.5, 1.0, {}, "gradient threshold 'flag' exceeds 1.0: 1.5"},
      {-0.1, 0.5, 0.8, {}, "gradient threshold 'auto_approve' is negative: -0.1"},
      {0.1, 0.5, nan, {}, "gradient threshold 'hold' is not finite: NaN"},
      {-inf, 0.5, 0.8, {}, "gradient threshold 'auto_approve' is not finite: -inf"},
      {0.6, 0.5, 0.8, {}, "auto_approve (0.6) must be <= flag (0.5)"},
      {0.1, 0.9, 0.8, {}, "flag (0.9) must be <= hold (0.8)"},
      {1, 0.5, 0.8, {}, "auto_approve (1) must be <= flag (0.5)"},
      {0.1, 0.5, 0.8, 2.0, "confidence_threshold (2) must be in [0.0, 1.0]"},
      {0.1, 0.5, 0.8, -0.5, "confidence_threshold (-0.5) must be in [0.0, 1.0]"},
      {0.1, 0.5, 0.8, inf, "confidence_threshold is not finite: inf"},
      {0.1, 0.5, 0.8, 0.0, "ok"},
  };
  for (const auto& c : cases) {
    const std::string got = validation(c.a, c.f, c.h, c.c);
    // Success has no prefix, so it is compared as it stands; the other rows get the common prefix
    // added.
    if (c.want == "ok") {
      EXPECT_EQ(got, "ok") << c.a << " " << c.f << " " << c.h;
    } else {
      EXPECT_EQ(got, "delegation constraint violation: " + std::string(c.want));
    }
  }
}

TEST(GradientThresholds, ReadersTakeObjectsAndArraysAndValidate) {
  struct Case {
    std::string_view text;
    std::string_view text_error;
    std::string_view value_error;
  };
  // Unknown members are ignored, and a null confidence counts as absent. An array may omit its
  // fourth element, the confidence. With five elements the text reader stops at column 18, where
  // the fifth begins, while the value reader knows the whole length and reports 5. A repeated
  // member is an error in text, but the parsed document holds it once and passes.
  const Case cases[] = {
      {R"({"auto_approve":0.1,"flag":0.2,"hold":0.3,"note":"x"})", "ok", "ok"},
      {R"({"auto_approve":0,"flag":1,"hold":1,"confidence_threshold":null})", "ok", "ok"},
      {R"([0.1,0.2,0.3])", "ok", "ok"},
      {R"([0.1,0.2,0.3,0.9])", "ok", "ok"},
      {R"({"auto_approve":0.1,"flag":0.2})", "missing field `hold` at line 1 column 31", "missing field `hold`"},
      {R"([0.1,0.2])", "invalid length 2, expected struct GradientThresholdsUnchecked with 4 elements at line 1 column 9",
       "invalid length 2, expected struct GradientThresholdsUnchecked with 4 elements"},
      {R"([0.1,0.2,0.3,0.4,0.5])", "trailing characters at line 1 column 18",
       "invalid length 5, expected fewer elements in array"},
      {R"({"auto_approve":0.1,"flag":1.5,"hold":1.0})",
       "delegation constraint violation: gradient threshold 'flag' exceeds 1.0: 1.5 at line 1 column 42",
       "delegation constraint violation: gradient threshold 'flag' exceeds 1.0: 1.5"},
      {R"({"auto_approve":"0.1","flag":0.2,"hold":0.3})",
       "invalid type: string \"0.1\", expected f64 at line 1 column 21", "invalid type: string \"0.1\", expected f64"},
      {R"({"auto_approve":0.1,"auto_approve":0.1,"flag":0.2,"hold":0.3})",
       "duplicate field `auto_approve` at line 1 column 34", "ok"},
      {R"("x")", "invalid type: string \"x\", expected struct GradientThresholdsUnchecked at line 1 column 3",
       "invalid type: string \"x\", expected struct GradientThresholdsUnchecked"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(gradient_text_error(c.text), c.text_error) << c.text;
    EXPECT_EQ(gradient_value_error(c.text), c.value_error) << c.text;
  }
}

TEST(DimensionNames, ReadByNameOrUnitObject) {
  struct Case {
    std::string_view text;
    std::string_view want;
  };
  // A name may also be the single key of an object whose value is null; any other value there is
  // refused. Names must match exactly, so "DataAccess" is unknown.
  const Case cases[] = {
      {R"("data_access")", "data_access"},
      {R"({"data_access":null})", "data_access"},
      {R"("DataAccess")",
       "unknown variant `DataAccess`, expected one of `financial`, `operational`, `temporal`, `data_access`, "
       "`communication`"},
      {R"({"data_access":1})", "invalid type: integer `1`, expected unit"},
      {R"(3)", "invalid type: integer `3`, expected string or map"},
  };
  for (const auto& c : cases) {
    auto doc = json::parse(c.text);
    ASSERT_TRUE(doc.has_value());
    auto r = v::dimension_name_from_value(*doc);
    EXPECT_EQ(r ? std::string(v::json_name(*r)) : r.error().to_string(), c.want) << c.text;
  }
}

TEST(DimensionThresholds, ReadAndWriteBothForms) {
  auto r = v::read_dimension_thresholds(
      R"({"financial":[0.5,0.9],"temporal":{"hold_threshold":1,"flag_threshold":0.5,"note":0}})");
  // Stops the test on a read error, since the map is dereferenced from here on.
  ASSERT_TRUE(r.has_value()) << r.error().to_string();
  ASSERT_EQ(r->size(), 2u);
  // The object names its members in reverse order and carries an unknown one, yet gives the same
  // struct as the array form would: flag first, then hold.
  EXPECT_EQ(r->at("temporal"), (v::DimensionGradient{0.5, 1.0}));
  EXPECT_EQ(r->at("financial"), (v::DimensionGradient{0.5, 0.9}));
  std::string out;
  // Both forms are written back as objects with the flag first, and the integer 1 returns as 1.0.
  v::write_dimension_thresholds(out, *r);
  EXPECT_EQ(out, R"({"financial":{"flag_threshold":0.5,"hold_threshold":0.9},)"
                 R"("temporal":{"flag_threshold":0.5,"hold_threshold":1.0}})");

  // Takes the bare message member rather than to_string, so the expected texts carry no position.
  auto error = [](std::string_view text) {
    auto got = v::read_dimension_thresholds(text);
    return got ? std::string("ok") : got.error().message;
  };
  EXPECT_EQ(error(R"({"financial":[0.5]})"), "invalid length 1, expected struct DimensionGradient with 2 elements");
  EXPECT_EQ(error(R"({"financial":[0.5,0.6,0.7]})"), "trailing characters");
  EXPECT_EQ(error(R"({"financial":{"hold_threshold":0.9}})"), "missing field `flag_threshold`");
  EXPECT_EQ(error("null"), "invalid type: null, expected a map");
  // A repeated dimension name is accepted, unlike a repeated member in the gradient thresholds
  // text.
  EXPECT_EQ(error(R"({"a":[0.1,0.2],"a":[0.3,0.4]})"), "ok");
}

TEST(GradientZone, WrittenAsItsName) {
  std::string out = "{";
  // Writes the member without braces, so the caller opens and closes the object around it.
  v::write_zone_member(out, "zone", v::GradientZone::Flagged);
  out += "}";
  EXPECT_EQ(out, R"({"zone":"Flagged"})");
}
