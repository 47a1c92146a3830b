#include "platform/ui_controls.h"

#include <cmath>

namespace quillon::platform {
namespace {

// "100" for 100.0, "0.5" for 0.5.
std::string NumberText(double n) {
  if (std::abs(n) < 1e15 && n == std::floor(n)) return std::to_string(static_cast<int64_t>(n));
  return nlohmann::json(n).dump();
}

// A name the page sent, quoted and cut short for a reason.
std::string Quoted(const std::string& name) {
  constexpr size_t kShown = 40;
  std::string quoted = nlohmann::json(name.substr(0, kShown))
                           .dump(-1, ' ', true, nlohmann::json::error_handler_t::replace);
  return name.size() > kShown ? quoted + "..." : quoted;
}

}  // namespace

UiValue UiValue::None() { return UiValue(); }

UiValue UiValue::Whole(int64_t min, int64_t max) {
  UiValue v;
  v.kind_ = Kind::kWhole;
  v.min_whole_ = min;
  v.max_whole_ = max;
  return v;
}

UiValue UiValue::Number(double min, double max) {
  UiValue v;
  v.kind_ = Kind::kNumber;
  v.min_number_ = min;
  v.max_number_ = max;
  return v;
}

UiValue UiValue::Flag() {
  UiValue v;
  v.kind_ = Kind::kFlag;
  return v;
}

UiValue UiValue::Text(size_t max_bytes) {
  UiValue v;
  v.kind_ = Kind::kText;
  v.max_size_ = max_bytes;
  return v;
}

UiValue UiValue::ListOf(UiValue item, size_t max_items) {
  UiValue v;
  v.kind_ = Kind::kList;
  v.max_size_ = max_items;
  v.parts_.push_back(std::move(item));
  return v;
}

UiValue UiValue::Object(std::vector<Member> members) {
  UiValue v;
  v.kind_ = Kind::kObject;
  for (Member& m : members) {
    v.names_.push_back(std::move(m.name));
    v.parts_.push_back(std::move(m.value));
    v.optional_.push_back(m.optional);
  }
  return v;
}

UiValue UiValue::OneOf(std::vector<UiValue> shapes) {
  UiValue v;
  v.kind_ = Kind::kOneOf;
  v.parts_ = std::move(shapes);
  return v;
}

std::string UiValue::Describe() const {
  switch (kind_) {
    case Kind::kNone:
      return "no value";
    case Kind::kWhole:
      return "a whole number from " + std::to_string(min_whole_) + " to " +
             std::to_string(max_whole_);
    case Kind::kNumber:
      return "a number from " + NumberText(min_number_) + " to " + NumberText(max_number_);
    case Kind::kFlag:
      return "true or false";
    case Kind::kText:
      return "a text of at most " + std::to_string(max_size_) + " bytes";
    case Kind::kList:
      return "a list of at most " + std::to_string(max_size_) + " items, each " +
             parts_[0].Describe();
    case Kind::kObject: {
      std::string text = "an object {";
      for (size_t i = 0; i < names_.size(); ++i) {
        if (i > 0) text += ", ";
        text += names_[i] + (optional_[i] ? "?" : "");
      }
      return text + "}";
    }
    case Kind::kOneOf: {
      std::string text;
      for (size_t i = 0; i < parts_.size(); ++i) {
        if (i > 0) text += i + 1 == parts_.size() ? " or " : ", ";
        text += parts_[i].Describe();
      }
      return text;
    }
  }
  return "";
}

bool UiValue::OfKind(const nlohmann::json& value) const {
  switch (kind_) {
    case Kind::kNone:
      return value.is_null();
    case Kind::kWhole:
    case Kind::kNumber:
      return value.is_number();
    case Kind::kFlag:
      return value.is_boolean();
    case Kind::kText:
      return value.is_string();
    case Kind::kList:
      return value.is_array();
    case Kind::kObject:
      return value.is_object();
    case Kind::kOneOf:
      return false;
  }
  return false;
}

std::string UiValue::Check(const nlohmann::json& value, const std::string& where) const {
  const std::string wrong = where + " must be " + Describe();
  switch (kind_) {
    case Kind::kNone:
      return value.is_null() ? "" : wrong;
    case Kind::kWhole:
      if (value.is_number_unsigned()) {
        const uint64_t n = value.get<uint64_t>();
        return max_whole_ >= 0 && n <= static_cast<uint64_t>(max_whole_) &&
                       (min_whole_ <= 0 || n >= static_cast<uint64_t>(min_whole_))
                   ? ""
                   : wrong;
      }
      if (value.is_number_integer()) {
        const int64_t n = value.get<int64_t>();
        return n >= min_whole_ && n <= max_whole_ ? "" : wrong;
      }
      return wrong;
    case Kind::kNumber: {
      if (!value.is_number()) return wrong;
      const double n = value.get<double>();
      return std::isfinite(n) && n >= min_number_ && n <= max_number_ ? "" : wrong;
    }
    case Kind::kFlag:
      return value.is_boolean() ? "" : wrong;
    case Kind::kText:
      return value.is_string() && value.get_ref<const std::string&>().size() <= max_size_ ? ""
                                                                                         : wrong;
    case Kind::kList: {
      if (!value.is_array() || value.size() > max_size_) return wrong;
      for (size_t i = 0; i < value.size(); ++i) {
        std::string e = parts_[0].Check(value[i], where + "[" + std::to_string(i) + "]");
        if (!e.empty()) return e;
      }
      return "";
    }
    case Kind::kObject: {
      if (!value.is_object()) return wrong;
      for (const auto& [name, member] : value.items()) {
        bool known = false;
        for (const std::string& n : names_) known = known || n == name;
        if (!known) return where + " has no member " + Quoted(name);
      }
      for (size_t i = 0; i < names_.size(); ++i) {
        auto it = value.find(names_[i]);
        if (it == value.end()) {
          if (optional_[i]) continue;
          return where + "." + names_[i] + " is missing";
        }
        std::string e = parts_[i].Check(*it, where + "." + names_[i]);
        if (!e.empty()) return e;
      }
      return "";
    }
    case Kind::kOneOf: {
      // A value of the kind of one choice only is judged by that choice,
      // whose reason says what in it is wrong.
      const UiValue* only = nullptr;
      int of_kind = 0;
      for (const UiValue& shape : parts_) {
        std::string e = shape.Check(value, where);
        if (e.empty()) return "";
        if (shape.OfKind(value)) {
          only = &shape;
          ++of_kind;
        }
      }
      return of_kind == 1 ? only->Check(value, where) : wrong;
    }
  }
  return wrong;
}

bool UiControls::Dispatch(const UiEvent& event, std::string* refusal) const {
  std::optional<std::string> reason = Refusal(event);
  if (reason && refusal) *refusal = std::move(*reason);
  return !reason;
}

std::optional<std::string> UiControls::Refusal(const UiEvent& event) const {
  const Entry* entry = nullptr;
  if (auto all = for_all_.find(event.event); all != for_all_.end()) {
    entry = &all->second;
  } else if (auto it = handlers_.find(event.control); it != handlers_.end()) {
    entry = &it->second;
  } else {
    return "No control " + event.control;
  }
  auto shape = entry->events.find(event.event);
  if (shape == entry->events.end()) {
    return "The control " + event.control + " takes no " + event.event + " event";
  }
  if (std::string e = shape->second.Check(event.value); !e.empty()) {
    return event.control + " " + event.event + ": " + e;
  }
  if (!entry->handler(event)) return "No control " + event.control + " taking " + event.event;
  return std::nullopt;
}

}  // namespace quillon::platform
