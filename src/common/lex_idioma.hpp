#pragma once
// Translation of windows and messages from a .lng file (an INI file with the sections
// "Translations" and "Messages"). Windows are reached through TTranslatable, so any
// toolkit can plug its component tree in.

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "common/ini_file.hpp"

namespace tessaly {

/** One component of a window tree as the translator sees it. */
class TTranslatable {
 public:
  enum class PropertyKind { None, Text, Integer, Lines };

  virtual ~TTranslatable() = default;
  virtual std::string Name() const = 0;
  /** True for a form (a top-level window): paths then begin with its name. */
  virtual bool IsForm() const = 0;
  /** The components this one owns. */
  virtual std::vector<TTranslatable*> Children() const = 0;
  /** Kind of the named property (names compare without case); None when absent. */
  virtual PropertyKind KindOf(std::string_view property) const = 0;
  /** The property's current value as text (lines joined with line breaks). */
  virtual std::string GetProperty(std::string_view property) const = 0;
  virtual void SetText(std::string_view property, const std::string& value) = 0;
  virtual void SetInteger(std::string_view property, long long value) = 0;
  virtual void SetLines(std::string_view property, const std::vector<std::string>& lines) = 0;
};

class TLexIdioma {
 public:
  std::filesystem::path LanguageFile;
  TTranslatable* ObjStart = nullptr;
  /** Keys to apply; empty applies every key of "Translations". */
  std::vector<std::string> Properties;
  /** Splits values of list properties; a blank separator means ",". */
  std::string Separator = ",";

  std::function<void()> OnBeforeTranslation;
  std::function<void(TTranslatable& component, std::string_view property, const std::string& current,
                     const std::string& value)>
      OnTranslate;
  std::function<void()> OnAfterTranslation;

  /** Applies the "Translations" section. Throws std::invalid_argument when an integer
   *  property is given a value that is not a number. */
  void Translate();
  /** The translation of text from "Messages", or text itself. */
  std::string Message(std::string_view text);

 private:
  const TIniFile& File();
  void Apply(std::string_view path, const std::string& value);

  TIniFile ini_;
  std::filesystem::path loaded_;
  bool loaded_once_ = false;
};

/** The translation file named by a Language setting: home/lang/<name>, its name found
 *  without regard to case; empty name means "english.lng". Every program reads its
 *  language from there. */
std::filesystem::path LanguageFilePath(const std::filesystem::path& home, const std::string& language);

}  // namespace tessaly
