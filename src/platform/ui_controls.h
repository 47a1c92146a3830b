// UI thread only. Panel control events from the page ("t":"ui") and from
// POST /api/ui, routed by the control's name as the system names it
// ("barraboton", "SelOption", "cmbDevice", "obj1", ...).
//
// Every control declares, when it registers, the events it takes and the
// value each of them carries. An event's value is checked against that
// declaration once, before any handler runs: a handler only ever sees a value
// of its declared shape (a whole number within its range fits an int, a text
// within its length, ...), and what does not fit is refused with a reason.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace quillon::platform {

struct UiEvent {
  std::string control;
  int index = 0;       // for indexed controls; 0 otherwise
  std::string event;   // "click", "change", "select", "dblclick", "mousedown", "keydown", ...
  nlohmann::json value;  // the event's value, as the page sent it (may be null)
};

// The shape an event's value must have.
class UiValue {
 public:
  // No value: absent or null.
  static UiValue None();
  // A whole number in [min, max], written as one (no fraction, no exponent).
  static UiValue Whole(int64_t min, int64_t max);
  // A finite number in [min, max].
  static UiValue Number(double min, double max);
  static UiValue Flag();  // true or false
  // A text of at most `max_bytes` bytes.
  static UiValue Text(size_t max_bytes);
  // A list of at most `max_items` values of `item`'s shape.
  static UiValue ListOf(UiValue item, size_t max_items);
  // An object holding only the named members; a member marked optional may
  // be absent.
  struct Member;
  static UiValue Object(std::vector<Member> members);
  // A value of any one of the shapes.
  static UiValue OneOf(std::vector<UiValue> shapes);

  // Empty when `value` has this shape; otherwise why not, naming the part
  // at fault from `where` ("value", "value.x", "value.selected[3]").
  std::string Check(const nlohmann::json& value, const std::string& where = "value") const;
  // What the shape is, for the reasons ("a whole number from 0 to 13").
  std::string Describe() const;

 private:
  enum class Kind { kNone, kWhole, kNumber, kFlag, kText, kList, kObject, kOneOf };
  // Whether `value` is of this shape's JSON kind (a number for a number).
  bool OfKind(const nlohmann::json& value) const;
  Kind kind_ = Kind::kNone;
  int64_t min_whole_ = 0, max_whole_ = 0;
  double min_number_ = 0, max_number_ = 0;
  size_t max_size_ = 0;                // bytes of a text, items of a list
  std::vector<UiValue> parts_;         // the list's item, the object's members, the choices
  std::vector<std::string> names_;     // the object's member names, beside parts_
  std::vector<bool> optional_;         // beside names_
};

struct UiValue::Member {
  std::string name;
  UiValue value;
  bool optional = false;
};

// The events a control takes, each with the value it carries.
using UiEvents = std::map<std::string, UiValue>;

// A check box's events: "click" toggles, "change" sets 0 or 1.
inline UiEvents CheckBoxEvents() {
  return {{"click", UiValue::None()}, {"change", UiValue::Whole(0, 1)}};
}
// A button's only event.
inline UiEvents ClickEvent() { return {{"click", UiValue::None()}}; }

// A check box's event: "click" toggles `current`, "change" sets 0 or 1. The
// new state, or nullopt when the event is not one of these.
inline std::optional<bool> CheckBoxEvent(const UiEvent& event, bool current) {
  if (event.event == "click") return !current;
  if (event.event == "change" && event.value.is_number_integer()) {
    const int value = event.value.get<int>();
    if (value == 0 || value == 1) return value == 1;
  }
  return std::nullopt;
}

class UiControls {
 public:
  // Returns false when the control does not take this event (or the index is
  // out of range); the request is then refused and nothing changes.
  using Handler = std::function<bool(const UiEvent&)>;

  // `events`: what the control takes. An event or a value outside it never
  // reaches `handler`.
  void Register(const std::string& control, UiEvents events, Handler handler) {
    handlers_[control] = {std::move(events), std::move(handler)};
  }
  // An event that any control may send (the pointer entering a button), taken
  // by one handler whatever the control; it comes before the controls' own.
  void RegisterForAll(const std::string& event, UiValue value, Handler handler) {
    for_all_[event] = {{{event, std::move(value)}}, std::move(handler)};
  }

  // Runs the event's handler. True when it took the event; otherwise false
  // with the reason in `refusal` (may be null): then nothing ran, or the
  // handler changed nothing.
  bool Dispatch(const UiEvent& event, std::string* refusal = nullptr) const;

 private:
  struct Entry {
    UiEvents events;
    Handler handler;
  };
  // Runs the handler; nullopt when it took the event, else why not.
  std::optional<std::string> Refusal(const UiEvent& event) const;
  std::map<std::string, Entry> handlers_;
  std::map<std::string, Entry> for_all_;
};

}  // namespace quillon::platform
