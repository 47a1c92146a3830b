#include "platform/state_tree.h"

namespace quillon::platform {

void StateSection::MarkDirty() const {
  if (tree_) tree_->MarkDirty(name_);
}

StateSection StateTree::AddSection(const std::string& name, Provider provider) {
  sections_[name].provider = std::move(provider);
  MarkDirty(name);
  return StateSection(this, name);
}

void StateTree::MarkDirty(const std::string& name) {
  if (!sections_.count(name)) return;
  bool was_clean = dirty_.empty();
  dirty_.insert(name);
  if (was_clean && on_dirty_) on_dirty_();
}

nlohmann::json StateTree::Whole() const {
  nlohmann::json out = nlohmann::json::object();
  for (const auto& [name, entry] : sections_) out[name] = entry.provider();
  return out;
}

nlohmann::json StateTree::Section(const std::string& name) const {
  auto it = sections_.find(name);
  return it == sections_.end() ? nlohmann::json() : it->second.provider();
}

nlohmann::json StateTree::TakeChanged() {
  nlohmann::json sections = nlohmann::json::object();
  nlohmann::json versions = nlohmann::json::object();
  // Take the set first: a provider may mark another section dirty.
  std::set<std::string> names;
  names.swap(dirty_);
  for (const auto& name : names) {
    Entry& entry = sections_.at(name);
    ++entry.version;
    sections[name] = entry.provider();
    versions[name] = entry.version;
  }
  return {{"sections", std::move(sections)}, {"versions", std::move(versions)}};
}

uint64_t StateTree::Version(const std::string& name) const {
  auto it = sections_.find(name);
  return it == sections_.end() ? 0 : it->second.version;
}

nlohmann::json StateTree::Versions() const {
  nlohmann::json out = nlohmann::json::object();
  for (const auto& [name, entry] : sections_) out[name] = entry.version;
  return out;
}

}  // namespace quillon::platform
