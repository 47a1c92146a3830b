// UI thread only. Panel control events from the page ("t":"ui") and from
// POST /api/ui, routed by the control's name as the system names it
// ("barraboton", "SelOption", "cmbDevice", "obj1", ...).
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace quillon::platform {

struct UiEvent {
  std::string control;
  int index = 0;       // for indexed controls; 0 otherwise
  std::string event;   // "click", "change", "select", "dblclick", "mousedown", "keydown", ...
  nlohmann::json value;  // the event's value, as the page sent it (may be null)
};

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

  void Register(const std::string& control, Handler handler) {
    handlers_[control] = std::move(handler);
  }
  bool Dispatch(const UiEvent& event) const {
    auto it = handlers_.find(event.control);
    return it != handlers_.end() && it->second(event);
  }

 private:
  std::map<std::string, Handler> handlers_;
};

}  // namespace quillon::platform
