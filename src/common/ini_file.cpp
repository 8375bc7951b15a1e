/*
 * Holds an INI file as an ordered vector of sections, each with an ordered vector of key/value
 * entries, so ToText writes them back in the order they were read or added. Every lookup uses
 * FindSection and a linear IEquals scan, so names match without regard to case and the first match
 * wins. Parse and LoadFromFile replace the whole content, while the Write, Delete and Erase
 * methods edit it in place.
 */
#include "common/ini_file.hpp"

#include <algorithm>
#include <utility>

#include "common/files.hpp"
#include "common/text.hpp"

namespace tessaly {

namespace {
constexpr std::size_t kMaxIniBytes = 64u << 20;
}

TIniFile::TIniFile(const std::filesystem::path& path) { LoadFromFile(path); }

bool TIniFile::LoadFromFile(const std::filesystem::path& path) {
  sections_.clear();
  auto text = TryReadFile(path, kMaxIniBytes);
  if (!text) return false;
  Parse(*text);
  return true;
}

void TIniFile::Parse(std::string_view text) {
  sections_.clear();
  // A UTF-8 byte-order mark at the start belongs to no key.
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  Section* current = nullptr;
  for (const std::string& raw : SplitLines(text)) {
    std::string_view line = Trim(raw);
    // A line counts as a comment only when ';' or '#' is its first character after trimming; a ';'
    // after a value stays part of the value.
    if (line.empty() || line.front() == ';' || line.front() == '#') continue;
    if (line.front() == '[') {
      std::size_t close = line.find(']');
      // When ']' is missing, the rest of the line becomes the name, so "[Mail" gives "Mail". Text
      // after ']' is dropped, so "[ Mail ] x" also gives "Mail".
      std::string_view name = Trim(line.substr(1, close == std::string_view::npos ? line.size() - 1 : close - 1));
      // A repeated header in any case continues the first section of that name, keeping its first
      // spelling. For example, keys under "[mail]" that follows "[Mail]" go into Mail.
      current = FindSection(name);
      if (current == nullptr) {
        sections_.push_back(Section{std::string(name), {}});
        // Appending may move the earlier sections, but current is set again after every push_back,
        // and entries are added only to a section's own vector.
        current = &sections_.back();
      }
      continue;
    }
    std::size_t eq = line.find('=');
    // Lines without '=' and keys before the first header are dropped. The line is split at the
    // first '=', so "a=b=c" gives key "a" and value "b=c". Duplicate keys are all kept.
    if (eq == std::string_view::npos || current == nullptr) continue;
    current->entries.push_back(Entry{std::string(Trim(line.substr(0, eq))), std::string(Trim(line.substr(eq + 1)))});
  }
}

std::string TIniFile::ToText() const {
  std::string out;
  bool first = true;
  for (const Section& s : sections_) {
    // A blank line separates sections, with none after the last one; an empty object gives empty
    // text.
    if (!first) out += "\r\n";
    first = false;
    out.append("[").append(s.name).append("]\r\n");
    for (const Entry& e : s.entries) out.append(e.key).append("=").append(e.value).append("\r\n");
  }
  return out;
}

void TIniFile::SaveToFile(const std::filesystem::path& path, unsigned mode, Durability durability) const {
  WriteFileAtomic(path, ToText(), static_cast<mode_t>(mode), durability);
}

const TIniFile::Section* TIniFile::FindSection(std::string_view name) const {
  auto it = std::find_if(sections_.begin(), sections_.end(), [&](const Section& s) { return IEquals(s.name, name); });
  return it == sections_.end() ? nullptr : &*it;
}

TIniFile::Section* TIniFile::FindSection(std::string_view name) {
  // Calls the const overload; the const_cast only removes the const that std::as_const added,
  // since *this is not const here.
  return const_cast<Section*>(std::as_const(*this).FindSection(name));
}

std::string TIniFile::ReadString(std::string_view section, std::string_view key, std::string_view fallback) const {
  if (const Section* s = FindSection(section))
    for (const Entry& e : s->entries)
      if (IEquals(e.key, key)) return e.value;
  return std::string(fallback);
}

long long TIniFile::ReadInteger(std::string_view section, std::string_view key, long long fallback) const {
  if (!ValueExists(section, key)) return fallback;
  // A key that is present but not a number gives fallback through StrToIntDef.
  return StrToIntDef(Trim(ReadString(section, key)), fallback);
}

bool TIniFile::ReadBool(std::string_view section, std::string_view key, bool fallback) const {
  // ReadString is not trimmed here. Parsed values are already trimmed, but a value set through
  // WriteString with blanks around it matches no spelling and gives fallback.
  const std::string v = ToUpper(ReadString(section, key));
  if (v == "1" || v == "Y" || v == "YES" || v == "TRUE") return true;
  if (v == "0" || v == "N" || v == "NO" || v == "FALSE") return false;
  return fallback;
}

bool TIniFile::ValueExists(std::string_view section, std::string_view key) const {
  if (const Section* s = FindSection(section))
    return std::any_of(s->entries.begin(), s->entries.end(), [&](const Entry& e) { return IEquals(e.key, key); });
  return false;
}

bool TIniFile::SectionExists(std::string_view section) const { return FindSection(section) != nullptr; }

namespace {
// A line break inside a name or value would start a new line in the file, and with it
// a key or section the writer never meant to write.
std::string OneLine(std::string_view s) {
  std::string out(s);
  std::replace_if(out.begin(), out.end(), [](char c) { return c == '\r' || c == '\n'; }, ' ');
  return out;
}
}  // namespace

void TIniFile::WriteString(std::string_view section_in, std::string_view key_in, std::string_view value_in) {
  // Only the key is trimmed. Line breaks in the section, key or value become spaces.
  const std::string section = OneLine(section_in), key = OneLine(Trim(key_in)), value = OneLine(value_in);
  Section* s = FindSection(section);
  if (s == nullptr) {
    sections_.push_back(Section{std::string(section), {}});
    s = &sections_.back();
  }
  for (Entry& e : s->entries) {
    // Only the first matching key is changed; later duplicates keep their values, and the key
    // keeps its first spelling.
    if (IEquals(e.key, key)) {
      e.value = value;
      return;
    }
  }
  s->entries.push_back(Entry{std::string(key), std::string(value)});
}

void TIniFile::WriteInteger(std::string_view section, std::string_view key, long long value) {
  // std::to_string gives plain decimal, which ReadInteger reads back.
  WriteString(section, key, std::to_string(value));
}

void TIniFile::WriteBool(std::string_view section, std::string_view key, bool value) {
  // "1" and "0" are among the spellings ReadBool accepts.
  WriteString(section, key, value ? "1" : "0");
}

void TIniFile::DeleteKey(std::string_view section, std::string_view key) {
  if (Section* s = FindSection(section))
    std::erase_if(s->entries, [&](const Entry& e) { return IEquals(e.key, key); });
}

void TIniFile::EraseSection(std::string_view section) {
  // Removes every section with that name, whatever its case.
  std::erase_if(sections_, [&](const Section& s) { return IEquals(s.name, section); });
}

std::vector<std::string> TIniFile::SectionNames() const {
  std::vector<std::string> names;
  for (const Section& s : sections_) names.push_back(s.name);
  return names;
}

std::vector<std::string> TIniFile::KeyNames(std::string_view section) const {
  std::vector<std::string> keys;
  if (const Section* s = FindSection(section))
    for (const Entry& e : s->entries) keys.push_back(e.key);
  return keys;
}

std::vector<std::pair<std::string, std::string>> TIniFile::SectionValues(std::string_view section) const {
  std::vector<std::pair<std::string, std::string>> values;
  if (const Section* s = FindSection(section))
    for (const Entry& e : s->entries) values.emplace_back(e.key, e.value);
  return values;
}

}  // namespace tessaly
