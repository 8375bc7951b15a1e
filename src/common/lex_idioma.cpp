/*
 * Applies a .lng file's "Translations" section to a component tree and looks up "Messages"
 * entries, reading the INI file through File(). Translate takes each key, a dotted path such as
 * "Form1.Panel1.Button1.Caption", and Apply walks it from ObjStart down to a component. Apply then
 * sets the last segment as a property of the kind that component reports.
 */
#include "common/lex_idioma.hpp"

#include <stdexcept>

#include "common/files.hpp"
#include "common/text.hpp"

namespace tessaly {

namespace {
constexpr std::string_view kTranslations = "Translations";
constexpr std::string_view kMessages = "Messages";

// Returns the first child whose name equals name without regard to case. Null children are
// skipped, and nullptr means that none matches.
TTranslatable* FindChild(const TTranslatable& parent, std::string_view name) {
  for (TTranslatable* child : parent.Children())
    if (child != nullptr && IEquals(child->Name(), name)) return child;
  return nullptr;
}

// Splits on each separator and trims every piece. Empty pieces in the middle are kept but an empty
// last piece is dropped, so "a, ,b," gives "a", "" and "b".
std::vector<std::string> SplitList(std::string_view value, std::string_view separator) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (;;) {
    std::size_t pos = value.find(separator, start);
    if (pos == std::string_view::npos) {
      std::string last(Trim(value.substr(start)));
      if (!last.empty()) lines.push_back(std::move(last));
      return lines;
    }
    lines.emplace_back(Trim(value.substr(start, pos - start)));
    start = pos + separator.size();
  }
}
}  // namespace

const TIniFile& TLexIdioma::File() {
  // Read once per file name; a later change of LanguageFile reads the new file.
  if (!loaded_once_ || loaded_ != LanguageFile) {
    ini_.LoadFromFile(LanguageFile);
    loaded_ = LanguageFile;
    loaded_once_ = true;
  }
  return ini_;
}

void TLexIdioma::Translate() {
  if (OnBeforeTranslation) OnBeforeTranslation();
  const TIniFile& file = File();
  // A non-empty Properties list replaces the section's key list, so only those keys are applied;
  // blank keys are skipped below.
  const std::vector<std::string> keys = Properties.empty() ? file.KeyNames(kTranslations) : Properties;
  for (const std::string& key : keys) {
    if (Trim(key).empty()) continue;
    Apply(key, file.ReadString(kTranslations, key));
  }
  if (OnAfterTranslation) OnAfterTranslation();
}

void TLexIdioma::Apply(std::string_view path_in, const std::string& value) {
  if (ObjStart == nullptr) return;
  std::string_view path = Trim(path_in);
  TTranslatable* component = ObjStart;
  if (ObjStart->IsForm()) {
    std::size_t dot = path.find('.');
    std::string_view first = Trim(path.substr(0, dot));
    // The form's name only has to start with the first segment, in any case, so "Main" also
    // selects a form named "MainForm".
    if (!IStartsWith(ObjStart->Name(), first)) return;
    path = dot == std::string_view::npos ? std::string_view{} : path.substr(dot + 1);
  }
  // Every segment before the last dot names a child one level down, and a missing child drops the
  // key without a word.
  for (std::size_t dot = path.find('.'); dot != std::string_view::npos; dot = path.find('.')) {
    component = FindChild(*component, Trim(path.substr(0, dot)));
    path = path.substr(dot + 1);
    if (component == nullptr) return;
  }
  // An empty value leaves the property as it is, and OnTranslate is not called.
  if (value.empty()) return;
  std::string_view property = Trim(path);
  const auto kind = component->KindOf(property);
  // OnTranslate sees the current and the new value before any change. It is called even for an
  // unknown property (kind None) and for an integer value that then throws.
  if (OnTranslate) OnTranslate(*component, property, component->GetProperty(property), value);
  switch (kind) {
    case TTranslatable::PropertyKind::Text:
      component->SetText(property, value);
      break;
    case TTranslatable::PropertyKind::Integer: {
      auto number = ParseInt(Trim(value));
      if (!number) throw std::invalid_argument("'" + value + "' is not a valid integer value for " + std::string(property));
      component->SetInteger(property, *number);
      break;
    }
    case TTranslatable::PropertyKind::Lines:
      component->SetLines(property, SplitList(value, Trim(Separator).empty() ? "," : Separator));
      break;
    case TTranslatable::PropertyKind::None:
      break;
  }
}

std::string TLexIdioma::Message(std::string_view text) {
  const TIniFile& file = File();
  if (file.ValueExists(kMessages, text)) return file.ReadString(kMessages, text);
  return std::string(text);
}

std::filesystem::path LanguageFilePath(const std::filesystem::path& home, const std::string& language) {
  std::string name(Trim(language));
  if (name.empty()) name = "english.lng";
  const std::filesystem::path folder = home / "lang";
  if (auto found = FindFileNocase(folder, name)) return *found;
  return folder / name;
}

}  // namespace tessaly
