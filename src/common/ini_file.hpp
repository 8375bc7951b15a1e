#pragma once
// INI files (session files, mail and report settings, translation files): sections in
// square brackets and key=value lines. Section and key order is kept, names compare
// without case, and CR LF, LF or CR line ends are read. Writing uses CR LF.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "common/files.hpp"

namespace tessaly {

class TIniFile {
 public:
  TIniFile() = default;
  /** Reads path; a missing or unreadable file gives an empty object. */
  explicit TIniFile(const std::filesystem::path& path);

  /** Replaces the content with the parsed text. Lines that are neither a section
   *  header nor key=value (comments starting with ';' or '#', blank lines) are
   *  dropped. Keys and values are trimmed. */
  void Parse(std::string_view text);
  /** Reads path; false (and an empty object) when it cannot be read. */
  bool LoadFromFile(const std::filesystem::path& path);
  /** Writes the file atomically with the given mode. Throws std::system_error. */
  void SaveToFile(const std::filesystem::path& path, unsigned mode = 0644,
                  Durability durability = Durability::Synced) const;
  std::string ToText() const;

  std::string ReadString(std::string_view section, std::string_view key, std::string_view fallback = {}) const;
  long long ReadInteger(std::string_view section, std::string_view key, long long fallback) const;
  /** "1", "Y", "YES", "TRUE" (any case) are true; "0", "N", "NO", "FALSE" false; else fallback. */
  bool ReadBool(std::string_view section, std::string_view key, bool fallback) const;
  bool ValueExists(std::string_view section, std::string_view key) const;
  bool SectionExists(std::string_view section) const;

  /** Sets a value, adding the section and key at their ends when new. */
  void WriteString(std::string_view section, std::string_view key, std::string_view value);
  void WriteInteger(std::string_view section, std::string_view key, long long value);
  void WriteBool(std::string_view section, std::string_view key, bool value);
  void DeleteKey(std::string_view section, std::string_view key);
  void EraseSection(std::string_view section);

  std::vector<std::string> SectionNames() const;
  /** Keys of a section in file order (duplicates included). */
  std::vector<std::string> KeyNames(std::string_view section) const;
  /** Key/value pairs of a section in file order. */
  std::vector<std::pair<std::string, std::string>> SectionValues(std::string_view section) const;

 private:
  struct Entry {
    std::string key;
    std::string value;
  };
  struct Section {
    std::string name;
    std::vector<Entry> entries;
  };
  const Section* FindSection(std::string_view name) const;
  Section* FindSection(std::string_view name);
  std::vector<Section> sections_;
};

}  // namespace tessaly
