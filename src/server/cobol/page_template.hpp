#pragma once
// Page templates: HTML files with marker lines ("<!--? COPY file ?-->", "<!--? BLOCK
// NAME ?-->" ... "<!--? ENDBLOCK ?-->", "<!--? PASTE POINT ?-->") and variable places
// ("<? NAME ?>"). The pieces here work on line lists; TPageOutput (page_output.hpp)
// drives them from a program's commands.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace tessaly::cobol {

using Lines = std::vector<std::string>;

/** Bounds on what one program's output may make the server hold. Work beyond them is
 *  dropped silently (and reported by TPageOutput::Truncated). */
struct PageLimits {
  std::size_t max_output_bytes = 64u << 20;    ///< the page built (plain lines + template)
  std::size_t max_template_bytes = 32u << 20;  ///< the template with its includes and pasted blocks
  std::size_t max_file_bytes = 16u << 20;      ///< one template or included file
  std::size_t max_includes = 256;              ///< COPY markers followed while loading one template
  std::size_t max_values_bytes = 32u << 20;    ///< variables, form values, option lists, memo together
  std::size_t max_line_bytes = 1u << 20;       ///< longer output lines are read in pieces
};

/** An ordered NAME=value list: names upper-cased and trimmed, one entry per name, a new
 *  value replacing the old one in place. Lookup ignores case. */
class TNamedValues {
 public:
  void Set(std::string_view name, std::string value);
  /** The value of name, or nothing. */
  const std::string* Find(std::string_view name) const;
  bool empty() const noexcept { return entries_.empty(); }
  std::size_t size() const noexcept { return entries_.size(); }
  const std::vector<std::pair<std::string, std::string>>& Entries() const noexcept { return entries_; }
  void clear();

 private:
  std::vector<std::pair<std::string, std::string>> entries_;
  std::unordered_map<std::string, std::size_t> index_;
};

/** Named line lists (template blocks, option lists): names upper-cased, the first of a
 *  name wins on lookup. */
class TNamedLines {
 public:
  /** The list called name, created empty at the end when missing. */
  Lines& Get(std::string_view name);
  /** Appends a list even when one of that name exists (a template may define a block
   *  twice; the first stays the one found). */
  void Append(std::string_view name, Lines lines);
  const Lines* Find(std::string_view name) const;
  bool empty() const noexcept { return lists_.empty(); }
  void clear();

 private:
  std::vector<std::pair<std::string, Lines>> lists_;
  std::unordered_map<std::string, std::size_t> index_;
};

/** Where template files may come from: a path is used when it resolves (symbolic links
 *  and ".." followed) inside one of the roots, and not directly inside one of the
 *  closed folders (a request's work files lie directly in the temporary folder, which
 *  may itself lie inside a root). */
class TPathGuard {
 public:
  TPathGuard() = default;
  explicit TPathGuard(std::vector<std::filesystem::path> roots, std::vector<std::filesystem::path> closed = {})
      : given_(std::move(roots)), given_closed_(std::move(closed)) {}
  /** text read as a path, relative to base when not absolute; nothing when it leaves
   *  every root or names no regular file. */
  std::optional<std::filesystem::path> Resolve(std::string_view text, const std::filesystem::path& base) const;

 private:
  /** The roots as given, resolved (symbolic links followed) on the first Resolve:
   *  most pages name no file at all. */
  std::vector<std::filesystem::path> given_;
  std::vector<std::filesystem::path> given_closed_;
  mutable std::vector<std::filesystem::path> roots_;
  mutable std::vector<std::filesystem::path> closed_;
  mutable bool resolved_ = false;
};

/** The lines of a file that a guard lets through and that is not larger than
 *  max_bytes; nothing otherwise. */
std::optional<Lines> ReadGuardedLines(const TPathGuard& guard, std::string_view text,
                                      const std::filesystem::path& base, std::size_t max_bytes);

/** The two comment lines around an included file. */
inline constexpr std::string_view kIncludeBegin = "<!--- File included by tessaly -->";
inline constexpr std::string_view kIncludeEnd = "<!--- End of File included by tessaly -->";

/** Replaces every "&lt;?" by "<?" and "?&gt;" by "?>" in a line that holds "&lt;?",
 *  so that templates saved by HTML editors that escape the places still work. */
void UnescapePlaces(std::string& line);

struct TemplateSource {
  const TPathGuard* guard = nullptr;
  std::filesystem::path doc_dir;  ///< COPY markers name files as DocDir + name
  const PageLimits* limits = nullptr;
};

/** Walks freshly loaded template lines: unescapes places, replaces COPY markers by the
 *  included files (which are walked in turn), and moves BLOCK ... ENDBLOCK line groups
 *  into blocks. Returns false when a limit cut the walk short. */
bool ExpandTemplate(Lines& lines, TNamedLines& blocks, const TemplateSource& source);

/** Replaces every "<? NAME ?>" of the lines by the variable NAME (empty when undefined),
 *  with each backslash-r-backslash-n in the value turned into CR LF. Values are not
 *  scanned again, so a value holding "<?" is placed as it is. growth_budget bounds how
 *  many bytes the lines may grow by; places beyond it stay unfilled and the result is
 *  false. */
bool FillVars(Lines& lines, const TNamedValues& vars, std::size_t growth_budget = 16u << 20);
bool FillVars(std::string& line, const TNamedValues& vars, std::size_t& growth_budget);

/** A text as the content of a JavaScript string literal between double quotes that is
 *  safe inside an HTML script element. */
std::string JsStringContent(std::string_view text);

/** Inserts the form script before the first BODY line and calls iniDatos from its
 *  onload handler. Nothing happens without a BODY line or form values. */
void InjectFormScript(Lines& lines, const TNamedValues& form_data);

/** Inserts the option lists after the SELECT lines whose NAME names one; false when
 *  growth_budget (bytes) stopped it. */
bool FillSelects(Lines& lines, const TNamedLines& combos, std::size_t growth_budget = 16u << 20);

/** Removes marker lines ("<!--?" before "?-->"); the last line is left as it is. */
void RemoveMarkerLines(Lines& lines);

}  // namespace tessaly::cobol
