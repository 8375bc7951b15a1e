/*
 * Turns the data group a COBOL source marks into project-file field lines. FindDataMarker locates
 * the last marker comment, its PREFIX and the group named after it. GroupFields collects that
 * group's value-carrying items. PublishedField maps each item to a field definition with the
 * prefix removed, and FieldLine renders it as the XML line.
 */
#include "cobol_source/cob_fields.hpp"

#include "common/str_parser.hpp"
#include "common/text.hpp"

namespace tessaly {

CobDataMarker FindDataMarker(const TCobParser& parser) {
  CobDataMarker marker;
  // Every marker is visited and each overwrites the result, so the last one wins. The prefix is
  // cleared first so that an earlier marker's PREFIX does not carry over.
  for (std::size_t i = 0; i < parser.TokenCount(); ++i) {
    const TcobToken& token = *parser.TokenAt(static_cast<std::ptrdiff_t>(i));
    if (token.Kind != CobKind::Marker) continue;
    std::string_view text = Trim(token.Text);
    if (text.starts_with("*>")) text = Trim(text.substr(2));
    if (!IStartsWith(text, kDataMarker)) continue;
    marker.index = static_cast<std::ptrdiff_t>(i);
    marker.prefix.clear();
    TStrParser options;
    options.Text = std::string(text);
    options.UpperCase = true;
    options.Brackets = true;
    options.Tokenize();
    for (std::size_t k = 0; k < options.TokenCount(); ++k) {
      // The option is written PREFIX = value: the token after PREFIX is the "=", and the one after
      // that is the value.
      if (options.NextToken() != "PREFIX") continue;
      options.NextToken();  // "="
      marker.prefix = options.NextToken();
      break;
    }
  }
  if (marker.index < 0) return marker;
  for (auto i = static_cast<std::size_t>(marker.index) + 1; i < parser.TokenCount(); ++i) {
    const TcobToken& token = *parser.TokenAt(static_cast<std::ptrdiff_t>(i));
    if (token.Kind == CobKind::Word) {
      marker.group = token.Text;
      break;
    }
  }
  return marker;
}

TCobVarList GroupFields(const TCobVarList& list, std::string_view group) {
  TCobVarList fields;
  const std::ptrdiff_t at = list.IndexOf(group);
  if (at < 0 || Trim(group).empty()) return fields;
  for (auto i = static_cast<std::size_t>(at) + 1; i < list.Count(); ++i) {
    TcobVariable entry = list.Items(i);
    // The group ends at the next 01 or 77 entry, so nested levels such as 05 or 10 stay inside it.
    if (entry.Level == "01" || entry.Level == "77") break;
    if (entry.Type == TcobVariable::Alphanumeric || entry.Type == TcobVariable::Numeric) fields.AddVariable(entry);
  }
  return fields;
}

std::string PublishedName(std::string_view name, std::string_view prefix) {
  // For example, the name "WS-AMOUNT" with prefix "WS-" gives "AMOUNT", which PublishedField
  // lower-cases to "amount".
  if (!prefix.empty() && name.find(prefix) != std::string_view::npos) name.remove_prefix(prefix.size());
  return std::string(Trim(name));
}

bool HasTrailingSeparateSign(const TcobVariable& item) noexcept {
  if (item.Type != TcobVariable::Numeric || item.Sign == 0) return false;
  // A non-zero SeparateSign decides alone; SignPos is consulted only when it is zero.
  if (item.SeparateSign != 0) return item.SeparateSign == 2;
  return item.SignPos == 2;
}

ThttpParameter PublishedField(const TcobVariable& item, std::string_view prefix) {
  ThttpParameter field;
  field.Name = ToLower(PublishedName(item.Name, prefix));
  // A field without a name would not be read back, and every field after it would move
  // in the record: it keeps its place as a filler.
  if (field.Name.empty()) field.Name = "filler";
  const bool numeric = item.Type == TcobVariable::Numeric;
  field.Type = numeric ? "9" : "X";
  field.Size = std::to_string(item.Size);
  if (numeric) {
    field.Int = std::to_string(item.Int);
    field.Dec = std::to_string(item.Dec);
    if (HasTrailingSeparateSign(item)) field.Sign = "Y";
  }
  return field;
}

std::string FieldLine(const ThttpParameter& field, bool lower) {
  auto attr = [](std::string_view name, std::string_view value) {
    return " " + std::string(name) + "=\"" + XmlEscape(Trim(value), true) + "\"";
  };
  const std::string_view type = Trim(field.Type);
  std::string line = "<field" + attr("type", type) + attr("size", field.Size);
  if (type == "9" || Trim(field.Int) != "0") line += attr("int", field.Int);
  if (Trim(field.Dec) != "0") line += attr("dec", field.Dec);
  // Lower-casing happens before the sign attribute is added, so the sign value keeps its case. For
  // example, type "X", size "10", Int "0", Dec "0" and Sign "N" give <field type="x"
  // size="10">name</field>.
  if (lower) line = ToLower(line);
  if (Trim(field.Sign) != "N") line += attr("sign", field.Sign);
  std::string name = XmlEscape(Trim(field.Name));
  line += ">" + (lower ? ToLower(name) : name) + "</field>";
  return line;
}

std::string FieldLine(const TcobVariable& field, std::string_view prefix) {
  return FieldLine(PublishedField(field, prefix), true);
}

}  // namespace tessaly
