// UI thread only. The program's state as the page and the automation API see
// it: named sections, each built on demand by its owner and versioned. The
// owner adds its section and keeps the handle AddSection gives back; the
// handle's MarkDirty is the only way to mark the section changed. The server
// collects the changed sections and pushes them to every page.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <string>

namespace quillon::platform {

class StateTree;

// A section's mark. A handle made by default marks nothing (a part used
// without a state tree, as in a test rig).
class StateSection {
 public:
  StateSection() = default;
  // Marks the section changed; marks taken before the next push coalesce.
  void MarkDirty() const;

 private:
  friend class StateTree;
  StateSection(StateTree* tree, std::string name) : tree_(tree), name_(std::move(name)) {}
  StateTree* tree_ = nullptr;
  std::string name_;
};

class StateTree {
 public:
  using Provider = std::function<nlohmann::json()>;

  // Registers (or replaces) a section. A new section counts as changed.
  [[nodiscard]] StateSection AddSection(const std::string& name, Provider provider);
  bool HasSection(const std::string& name) const { return sections_.count(name) > 0; }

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
  friend class StateSection;
  void MarkDirty(const std::string& name);

  struct Entry {
    Provider provider;
    uint64_t version = 0;
  };
  std::map<std::string, Entry> sections_;
  std::set<std::string> dirty_;
  std::function<void()> on_dirty_;
};

}  // namespace quillon::platform
