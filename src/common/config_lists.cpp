/*
 * Keeps the configuration's keyed lists as vectors of pairs, in insertion order. Every lookup and
 * every delete goes through FindEntry, a linear scan that compares keys without case and stops at
 * the first match.
 */
#include "common/config_lists.hpp"

#include <algorithm>

#include "common/text.hpp"

namespace tessaly {

namespace {
// Templated on the container so that the const Find methods and the non-const Delete methods share
// one search; gives end() when no key matches.
template <typename Entries>
auto FindEntry(Entries& entries, std::string_view key) {
  return std::find_if(entries.begin(), entries.end(), [&](const auto& e) { return IEquals(e.first, key); });
}
}  // namespace

void TStringIndex::Add(std::string key, std::string value) {
  // Appends without checking: a duplicate key is kept, and Find goes on returning the earlier
  // entry.
  entries_.emplace_back(std::move(key), TStringIndexObject{std::move(value)});
}

const std::string* TStringIndex::Find(std::string_view key) const {
  auto it = FindEntry(entries_, key);
  // The pointer points into the vector, so a later Add or Delete on the same list can leave it
  // dangling.
  return it == entries_.end() ? nullptr : &it->second.Value;
}

void TWebUserList::Add(std::string name, std::string password, std::uint8_t flag, std::string text) {
  entries_.emplace_back(std::move(name), TWebUser{std::move(password), flag, std::move(text)});
}

void TWebUserList::Delete(std::string_view name) {
  // Only the first match is erased; a second entry with the same key then becomes the one Find
  // returns.
  if (auto it = FindEntry(entries_, name); it != entries_.end()) entries_.erase(it);
}

const TWebUser* TWebUserList::Find(std::string_view name) const {
  auto it = FindEntry(entries_, name);
  return it == entries_.end() ? nullptr : &it->second;
}

void TWebSectionList::Add(std::string name, std::string text, std::uint8_t flag) {
  entries_.emplace_back(std::move(name), TWebSection{std::move(text), flag});
}

void TWebSectionList::Delete(std::string_view name) {
  if (auto it = FindEntry(entries_, name); it != entries_.end()) entries_.erase(it);
}

const TWebSection* TWebSectionList::Find(std::string_view name) const {
  auto it = FindEntry(entries_, name);
  return it == entries_.end() ? nullptr : &it->second;
}

}  // namespace tessaly
