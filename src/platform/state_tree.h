// UI thread only. The program's state as the page and the automation API see
// it: named sections, each built on demand by its owner and versioned. An
// owner calls MarkDirty when something in its section changed; the server
// collects the changed sections and pushes them to every page.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>

#include <nlohmann/json.hpp>

namespace quillon::platform {

class StateTree {
 public:
  using Provider = std::function<nlohmann::json()>;

  // Registers (or replaces) a section. A new section counts as changed.
  void AddSection(const std::string& name, Provider provider);
  bool HasSection(const std::string& name) const { return sections_.count(name) > 0; }

  // Marks a section changed; unknown names are ignored.
  void MarkDirty(const std::string& name);
  bool AnyDirty() const { return !dirty_.empty(); }

  // The whole tree, every section built now.
  nlohmann::json Whole() const;
  // One section built now (null for an unknown name).
  nlohmann::json Section(const std::string& name) const;

  // The sections changed since the previous call, built now, with their
  // versions bumped: {"sections":{name:value}, "versions":{name:n}}.
  nlohmann::json TakeChanged();

  uint64_t Version(const std::string& name) const;
  nlohmann::json Versions() const;

  // Called (once per transition from clean to dirty) so that a pusher can
  // schedule a flush.
  void SetOnDirty(std::function<void()> on_dirty) { on_dirty_ = std::move(on_dirty); }

 private:
  struct Entry {
    Provider provider;
    uint64_t version = 0;
  };
  std::map<std::string, Entry> sections_;
  std::set<std::string> dirty_;
  std::function<void()> on_dirty_;
};

}  // namespace quillon::platform
