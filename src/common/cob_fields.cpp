/*
 * Finds a data marker among parsed source tokens and turns the fields of the group it names into
 * XML lines. FindDataMarker gives the marker's token index, its PREFIX option and the first word
 * after it. GroupFields then takes that group's Alphanumeric and Numeric entries from a variable
 * list. FieldLine writes each of them as one field element, with PublishedName removing the prefix
 * from the name.
 */
#include "common/cob_fields.hpp"

#include "common/str_parser.hpp"
#include "common/text.hpp"

namespace tessaly {

CobDataMarker FindDataMarker(const TCobParser& parser) {
  CobDataMarker marker;
  // Every token is examined and the loop does not stop at a match, so when several markers match,
  // the last one sets index and prefix.
  for (std::size_t i = 0; i < parser.TokenCount(); ++i) {
    const TcobToken& token = *parser.TokenAt(static_cast<std::ptrdiff_t>(i));
    if (token.Kind != CobKind::Marker || !istarts_with(trim(token.Text), kDataMarker)) continue;
    marker.index = static_cast<std::ptrdiff_t>(i);
    marker.prefix.clear();
    TStrParser options;
    options.Text = token.Text;
    options.UpperCase = true;
    options.Brackets = true;
    options.Tokenize();
    // The token after PREFIX is skipped as the '=' and the one after it becomes the prefix; a
    // marker without PREFIX leaves the prefix empty.
    for (std::size_t k = 0; k < options.TokenCount(); ++k) {
      if (options.NextToken() != "PREFIX") continue;
      options.NextToken();  // "="
      marker.prefix = options.NextToken();
      break;
    }
  }
  if (marker.index < 0) return marker;
  // The group is the first Word token after the marker; with none, group is left as it was.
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
  if (at < 0 || trim(group).empty()) return fields;
  // Entries after the group are taken until the next level 01 or 77 entry; only Alphanumeric and
  // Numeric entries are kept, so other kinds in between are skipped.
  for (auto i = static_cast<std::size_t>(at) + 1; i < list.Count(); ++i) {
    TcobVariable entry = list.Items(i);
    if (entry.Level == "01" || entry.Level == "77") break;
    if (entry.Type == TcobVariable::Alphanumeric || entry.Type == TcobVariable::Numeric) fields.AddVariable(entry);
  }
  return fields;
}

std::string PublishedName(std::string_view name, std::string_view prefix) {
  // For example name "WS-NAME" with prefix "WS-" gives "NAME"; surrounding blanks are then
  // trimmed.
  if (!prefix.empty() && name.find(prefix) != std::string_view::npos) name.remove_prefix(prefix.size());
  return std::string(trim(name));
}

std::string FieldLine(const TcobVariable& field, std::string_view prefix) {
  const bool numeric = field.Type == TcobVariable::Numeric;
  std::string line = "<field type=\"";
  line += numeric ? "9" : "X";
  line += "\" size=\"" + std::to_string(field.Size) + "\"";
  if (numeric) {
    line += " int=\"" + std::to_string(field.Int) + "\"";
    if (field.Dec != 0) line += " dec=\"" + std::to_string(field.Dec) + "\"";
  }
  line += ">" + xml_escape(PublishedName(field.Name, prefix)) + "</field>";
  // The whole line is lower-cased, name included: a numeric field of size 7, Int 5 and Dec 2 named
  // WS-TOTAL, with prefix WS-, gives <field type="9" size="7" int="5" dec="2">total</field>; dec
  // is left out when Dec is 0.
  return to_lower(line);
}

}  // namespace tessaly
