#pragma once
// The HTML template of a mail: blocks defined between "<!--? BLOCK name ?-->" and
// "<!--? ENDBLOCK ?-->", paste points "<!--? PASTE name ?-->" where copies of a block
// go, and variables "<? NAME ?>" filled from the job's VAR and MEMO commands. Its
// lines are held as UTF-8, whatever set the file was written in.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "mail/mail_charset.hpp"

namespace tessaly::mail {

/** Bounds on what a job can make of a template. */
struct TemplateLimits {
  std::size_t max_file_bytes = 16u << 20;  ///< a template file larger than this is not loaded
  std::size_t max_bytes = 64u << 20;       ///< pastes that would grow the template past this are refused
};

class TMailTemplate {
 public:
  TMailTemplate() = default;
  explicit TMailTemplate(TemplateLimits limits) : limits_(limits) {}

  /** Replaces the template with the file's lines, takes its blocks out and remembers
   *  its path. The file is read in the named set, else in the one its bytes show
   *  (DecideCharset), and its <meta> charset declaration is made to say utf-8. False
   *  when the file cannot be read or is too large (nothing changes). */
  bool Load(const std::filesystem::path& file, char decimal_separator = '.',
            std::optional<TextCharset> charset = std::nullopt);
  /** The same from UTF-8 lines already read (the path only names the template's folder). */
  void LoadLines(std::vector<std::string> lines, std::filesystem::path path, char decimal_separator = '.');

  /** Gives the variable (name trimmed and upper-cased) its value, replacing an earlier one. */
  void SetVar(std::string_view name, std::string value);
  /** The variable's value, or nullptr. */
  const std::string* Var(std::string_view name) const;

  enum class PasteResult { Pasted, NoBlock, NoPastePoint, TooLarge };
  /** Inserts a copy of the block, its variables filled with their values now, in front
   *  of the first line that is the paste point. */
  PasteResult Paste(std::string_view block, std::string_view paste_point);

  /** Once after the job: drops the command lines left (paste points), then fills every
   *  variable. */
  void Finish();

  /** Every "<? NAME ?>" of line replaced by the variable's value (nothing when it has
   *  none). Scans left to right and never rescans a value, so a value holding a marker
   *  is kept as text and a stray "?>" is kept too. */
  std::string Substitute(std::string_view line) const;

  const std::vector<std::string>& Lines() const noexcept { return lines_; }
  std::vector<std::string>& MutableLines() noexcept { return lines_; }
  const std::filesystem::path& Path() const noexcept { return path_; }
  bool Empty() const noexcept { return lines_.empty(); }
  std::size_t BlockCount() const noexcept { return blocks_.size(); }

 private:
  std::size_t FindPastePoint(const std::string& marker);
  void Inserted(std::size_t at, const std::vector<std::string>& added);

  TemplateLimits limits_;
  std::vector<std::string> lines_;
  std::filesystem::path path_;
  std::size_t bytes_ = 0;
  std::vector<std::pair<std::string, std::vector<std::string>>> blocks_;
  std::unordered_map<std::string, std::string> vars_;
  // First line of each paste point, kept while pastes add rows in front of it: a
  // thousand rows must not search the template a thousand times.
  std::unordered_map<std::string, std::size_t> paste_index_;
};

/** line with the charset named by each of its <meta> tags (charset="..." or
 *  http-equiv content "...; charset=...") replaced by "utf-8". */
std::string DeclareUtf8(std::string_view line);

/** A template command line: it holds "<!--?" and begins with it after blanks. */
bool IsTemplateCommand(std::string_view line) noexcept;
/** The text of a template command line: after "<!--?", up to "?-->" when present, trimmed. */
std::string_view TemplateCommandText(std::string_view line) noexcept;

}  // namespace tessaly::mail
