#pragma once
// Ordered lists of the configuration: keys keep insertion order, duplicates are
// allowed, keys compare without case, and the first match wins.

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tessaly {

/** Value held by one TStringIndex entry. */
struct TStringIndexObject {
  std::string Value;
  bool operator==(const TStringIndexObject&) const = default;
};

/** Ordered key -> text list (MIME types, aliases, virtual hosts, auth folders, ...). */
class TStringIndex {
 public:
  void Add(std::string key, std::string value);
  /** The value of the first entry whose key equals key ignoring case, or nullptr. */
  const std::string* Find(std::string_view key) const;
  std::size_t Count() const noexcept { return entries_.size(); }
  const std::string& Key(std::size_t i) const { return entries_.at(i).first; }
  const std::string& Value(std::size_t i) const { return entries_.at(i).second.Value; }
  void Clear() noexcept { entries_.clear(); }
  bool operator==(const TStringIndex&) const = default;

 private:
  std::vector<std::pair<std::string, TStringIndexObject>> entries_;
};

struct TWebUser {
  std::string Password;
  std::uint8_t Flag = 0;
  std::string Text;  ///< full name
  bool operator==(const TWebUser&) const = default;
};

/** Ordered user name -> TWebUser list. */
class TWebUserList {
 public:
  void Add(std::string name, std::string password, std::uint8_t flag, std::string text);
  /** Removes the first entry of that name; absent names are ignored. */
  void Delete(std::string_view name);
  const TWebUser* Find(std::string_view name) const;
  std::size_t Count() const noexcept { return entries_.size(); }
  const TWebUser& Item(std::size_t i) const { return entries_.at(i).second; }
  const std::string& Name(std::size_t i) const { return entries_.at(i).first; }
  void Clear() noexcept { entries_.clear(); }
  bool operator==(const TWebUserList&) const = default;

 private:
  std::vector<std::pair<std::string, TWebUser>> entries_;
};

struct TWebSection {
  std::string Text;
  std::uint8_t Flag = 0;
  bool operator==(const TWebSection&) const = default;
};

/** Ordered section name -> TWebSection list. */
class TWebSectionList {
 public:
  void Add(std::string name, std::string text, std::uint8_t flag);
  void Delete(std::string_view name);
  const TWebSection* Find(std::string_view name) const;
  std::size_t Count() const noexcept { return entries_.size(); }
  const TWebSection& Item(std::size_t i) const { return entries_.at(i).second; }
  const std::string& Name(std::size_t i) const { return entries_.at(i).first; }
  void Clear() noexcept { entries_.clear(); }
  bool operator==(const TWebSectionList&) const = default;

 private:
  std::vector<std::pair<std::string, TWebSection>> entries_;
};

}  // namespace tessaly
