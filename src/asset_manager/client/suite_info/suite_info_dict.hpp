// The settings of a SuiteInfo file: keys and their raw value texts, in the order in which each key
// first appeared. Setting a key that is present replaces its value in place; a new key goes at
// the end. A value; not shared between threads while it changes.
#pragma once

#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace orx::asset_manager {

class SuiteInfoDict {
  public:
    using Entry = std::pair<std::string, std::string>;

    SuiteInfoDict() = default;
    SuiteInfoDict(std::initializer_list<Entry> entries) {
        for (const auto& [key, value] : entries)
            set(key, value);
    }

    void set(const std::string& key, std::string value) {
        const auto [at, added] = positions_.try_emplace(key, entries_.size());
        if (added) {
            entries_.emplace_back(key, std::move(value));
        } else {
            entries_[at->second].second = std::move(value);
        }
    }

    // The value of the key, or null.
    const std::string* find(const std::string& key) const {
        const auto at = positions_.find(key);
        return at == positions_.end() ? nullptr : &entries_[at->second].second;
    }
    bool contains(const std::string& key) const { return positions_.contains(key); }

    const std::vector<Entry>& entries() const { return entries_; }
    size_t size() const { return entries_.size(); }
    bool empty() const { return entries_.empty(); }

    // Same keys with the same values in the same order.
    bool operator==(const SuiteInfoDict& other) const { return entries_ == other.entries_; }

  private:
    std::vector<Entry> entries_;
    std::unordered_map<std::string, size_t> positions_;  // key -> index in entries_
};

}  // namespace orx::asset_manager
