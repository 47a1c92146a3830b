// Control events are checked against the values their controls declare,
// once, before any handler runs.
#include "platform/ui_controls.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quillon::platform {
namespace {

using ::testing::HasSubstr;
using json = nlohmann::json;

TEST(UiValueTest, ValuesOutsideTheirShapeAreRefusedNamingThePartAtFault) {
  const UiValue point = UiValue::Object(
      {{"x", UiValue::Whole(-100, 100), true}, {"y", UiValue::Whole(-100, 100), true}});
  const UiValue selection =
      UiValue::Object({{"selected", UiValue::ListOf(UiValue::Whole(0, 9), 3)},
                       {"current", UiValue::Whole(-1, 9), true}});
  struct Case {
    const char* what;
    const UiValue& shape;
    json value;
    std::string refusal;  // a part of the reason; empty when taken
  };
  const UiValue none = UiValue::None(), whole = UiValue::Whole(0, 1),
                number = UiValue::Number(0, 100), text = UiValue::Text(3),
                flag = UiValue::Flag();
  const UiValue either = UiValue::OneOf({none, UiValue::Whole(0, 9)});
  const Case cases[] = {
      {"no value", none, json(), ""},
      {"a value where none is taken", none, json(1), "value must be no value"},
      {"whole in range", whole, json(1), ""},
      {"whole below", whole, json(-1), "from 0 to 1"},
      {"whole above the int range", UiValue::Whole(INT32_MIN, INT32_MAX), json(int64_t{1} << 32),
       "value must be"},
      {"unsigned beyond int64", whole, json::parse("18446744073709551615"), "value must be"},
      {"whole written with a fraction", whole, json(1.0), "value must be"},
      {"whole as text", whole, json("1"), "value must be"},
      {"number with a fraction", number, json(12.5), ""},
      {"number far out", number, json::parse("1e30"), "from 0 to 100"},
      {"number as text", number, json("5"), "value must be"},
      {"flag", flag, json(true), ""},
      {"flag as number", flag, json(1), "true or false"},
      {"text at its cap", text, json("abc"), ""},
      {"text over its cap", text, json("abcd"), "at most 3 bytes"},
      {"point", point, json{{"x", 3}, {"y", -4}}, ""},
      {"point with one member", point, json{{"y", 4}}, ""},
      {"point far out", point, json{{"x", json::parse("1e30")}}, "value.x must be"},
      {"point at INT_MAX", point, json{{"x", INT32_MAX}}, "value.x must be"},
      {"point with a stranger", point, json{{"x", 1}, {"z", 1}}, "no member \"z\""},
      {"point as list", point, json::array({1, 2}), "value must be an object {x?, y?}"},
      {"selection", selection, json{{"selected", {1, 2}}, {"current", 2}}, ""},
      {"selection missing its list", selection, json{{"current", 2}}, "value.selected is missing"},
      {"selection too long", selection, json{{"selected", {1, 2, 3, 4}}}, "at most 3 items"},
      {"selection item out", selection, json{{"selected", {1, 20}}}, "value.selected[1] must be"},
      {"either: none", either, json(), ""},
      {"either: whole", either, json(4), ""},
      {"either: neither", either, json("4"), "no value or a whole number from 0 to 9"},
      {"either: the one of its kind says why", either, json(40), "value must be a whole number"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string refusal = c.shape.Check(c.value);
    if (c.refusal.empty()) {
      EXPECT_EQ(refusal, "");
    } else {
      EXPECT_THAT(refusal, HasSubstr(c.refusal));
    }
  }
}

TEST(UiControlsTest, ARefusedEventRunsNoHandlerAndSaysWhy) {
  UiControls controls;
  std::vector<std::string> ran;
  controls.Register("slider", {{"change", UiValue::Whole(0, 100)}, {"click", UiValue::None()}},
                    [&](const UiEvent& e) {
                      ran.push_back(e.control + " " + e.event);
                      return e.index == 0;  // the handler's own rule
                    });
  controls.RegisterForAll("mousemove", UiValue::Object({{"x", UiValue::Whole(0, 10)}}),
                          [&](const UiEvent& e) {
                            ran.push_back("all " + e.control);
                            return e.control != "nowhere";
                          });
  struct Case {
    UiEvent event;
    std::string refusal;  // a part of the reason; empty when taken
    std::string ran;      // the handler that ran, if any
  };
  const Case cases[] = {
      {{"slider", 0, "change", 50}, "", "slider change"},
      {{"slider", 0, "change", 101}, "slider change: value must be a whole number from 0 to 100",
       ""},
      {{"slider", 0, "change", json::parse("1e30")}, "value must be", ""},
      {{"slider", 0, "click", 1}, "value must be no value", ""},
      {{"slider", 0, "keydown", json()}, "takes no keydown event", ""},
      {{"slider", 1, "change", 5}, "No control slider taking change", "slider change"},
      {{"missing", 0, "click", json()}, "No control missing", ""},
      // The event every control may send comes first, checked by its own shape.
      {{"slider", 0, "mousemove", json{{"x", 3}}}, "", "all slider"},
      {{"anything", 0, "mousemove", json{{"x", 11}}}, "value.x must be", ""},
      {{"nowhere", 0, "mousemove", json{{"x", 1}}}, "No control nowhere taking mousemove",
       "all nowhere"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.event.control + " " + c.event.event + " " + c.event.value.dump());
    ran.clear();
    std::string refusal;
    const bool taken = controls.Dispatch(c.event, &refusal);
    EXPECT_EQ(taken, c.refusal.empty());
    if (!taken) {
      EXPECT_THAT(refusal, HasSubstr(c.refusal));
    }
    EXPECT_EQ(ran, c.ran.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.ran});
  }
}

}  // namespace
}  // namespace quillon::platform
