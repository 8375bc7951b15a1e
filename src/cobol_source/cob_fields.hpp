#pragma once
// The fields a COBOL program publishes: the data group named after the developer
// marker comment (*<TESSALY-DATA, optionally with PREFIX = "text"), turned into the
// field lines of a project file.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "cobol_source/cob_tables.hpp"
#include "common/http_project.hpp"

namespace tessaly {

/** The text a marker comment begins with (after trimming). */
inline constexpr std::string_view kDataMarker = "*<TESSALY-DATA";

struct CobDataMarker {
  std::ptrdiff_t index = -1;  ///< token index of the last marker comment; -1 when none
  std::string prefix;         ///< its PREFIX option; empty when it has none
  std::string group;          ///< the first word after it; empty when none
};

/** Finds the last marker comment of a source parsed in marker mode, its PREFIX option
 *  and the group name written after it. */
CobDataMarker FindDataMarker(const TCobParser& parser);

/** The entries after group in list, up to (not including) the next entry of level 01
 *  or 77: alphanumeric and numeric items only (groups, edited items and items without
 *  a picture carry no value of their own). Each is added to the result with
 *  AddVariable, which adjusts its size once more for its decimal point and sign. Empty
 *  when group is not in list. */
TCobVarList GroupFields(const TCobVarList& list, std::string_view group);

/** The published name: when prefix is not empty and occurs in name (exact case), the
 *  first prefix-length characters are removed; then trimmed. */
std::string PublishedName(std::string_view name, std::string_view prefix);

/** True when a program receives the item's sign the way the variable file writes it:
 *  after the digits, in a position of its own (SIGN TRAILING SEPARATE, or a trailing
 *  "-" or "+" in the picture). */
bool HasTrailingSeparateSign(const TcobVariable& item) noexcept;

/** The field definition a published item becomes: its published name lower-cased
 *  ("filler" when it has none),
 *  type "9" for numeric items (else "X"), Size, Int and Dec as decimal text, and Sign
 *  "Y" only for a trailing separate sign (any other sign cannot travel in the variable
 *  file, so the item is sent unsigned). */
ThttpParameter PublishedField(const TcobVariable& item, std::string_view prefix);

/** A field line of a project file:
 *  <field type="9" size="9" int="5" dec="2" sign="Y">amount</field>
 *  int only for type 9 or a non-zero Int, dec only for a non-zero Dec, sign only when
 *  Sign is not "N". lower: the line of a program just published, lower-cased but for
 *  the sign attribute (which reads only in upper case). */
std::string FieldLine(const ThttpParameter& field, bool lower);

/** The project file line of one published item: FieldLine(PublishedField(...), true). */
std::string FieldLine(const TcobVariable& field, std::string_view prefix);

}  // namespace tessaly
