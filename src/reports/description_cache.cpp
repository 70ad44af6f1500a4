// Descriptions by path, stamp-checked, least recently used out first.
#include "reports/description_cache.h"

#include "core/process_helpers.h"

namespace reports {

DescriptionCache::DescriptionCache(std::size_t capacity) : capacity_(capacity > 0 ? capacity : 1) {}

std::string DescriptionCache::Read(const std::string& path) {
  std::string description;
  core::GetFileVersionString("FileDescription", path, description);
  return description;
}

std::string DescriptionCache::Get(const std::string& path) {
  auto stamp = platform::version_info::ReadStamp(path);
  std::lock_guard<std::mutex> guard(mutex_);
  auto it = entries_.find(path);
  if (stamp && it != entries_.end() && it->second.stamp == stamp.value()) {
    recent_.splice(recent_.begin(), recent_, it->second.recent);
    return it->second.description;
  }
  ++reads_;
  // Read under the lock: one report at a time uses the cache, and a second
  // caller for the same path gets the entry rather than a second read.
  std::string description = Read(path);
  if (!stamp) {
    if (it != entries_.end()) {
      recent_.erase(it->second.recent);
      entries_.erase(it);
    }
    return description;
  }
  if (it != entries_.end()) {
    it->second.stamp = stamp.value();
    it->second.description = description;
    recent_.splice(recent_.begin(), recent_, it->second.recent);
    return description;
  }
  if (entries_.size() >= capacity_) {
    entries_.erase(recent_.back());
    recent_.pop_back();
  }
  recent_.push_front(path);
  entries_.emplace(path, Entry{stamp.value(), description, recent_.begin()});
  return description;
}

void DescriptionCache::Clear() {
  std::lock_guard<std::mutex> guard(mutex_);
  entries_.clear();
  recent_.clear();
}

std::size_t DescriptionCache::size() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return entries_.size();
}

std::uint64_t DescriptionCache::reads() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return reads_;
}

DescriptionCache& ProcessDescriptions() {
  static DescriptionCache cache;
  return cache;
}

}  // namespace reports
