/*
 * Supports the page template: names that ignore case and keep their first-insertion order, a guard
 * that limits file reads to allowed roots, and the steps that expand, fill and strip a template.
 * ExpandTemplate walks the lines once. It replaces COPY markers with guarded file contents wrapped
 * in include markers, and cuts BLOCK to ENDBLOCK ranges out into named blocks. FillVars,
 * InjectFormScript and FillSelects then put values, a form script and option lines into the lines,
 * and RemoveMarkerLines drops the remaining marker lines. A limit never makes a step fail: the
 * bounded steps skip what does not fit and return false.
 */
#include "server/cobol/page_template.hpp"

#include <system_error>

#include "common/files.hpp"
#include "common/text.hpp"
#include "server/cobol/page_tokenizer.hpp"

namespace tessaly::cobol {

namespace fs = std::filesystem;

// ---- TNamedValues ----

void TNamedValues::Set(std::string_view name, std::string value) {
  // Names are trimmed and upper-cased, so " name" and "NAME" are one entry; setting it again
  // replaces the value but keeps its first position.
  std::string key = ToUpper(Trim(name));
  auto it = index_.find(key);
  if (it != index_.end()) {
    entries_[it->second].second = std::move(value);
    return;
  }
  // index_ holds each key's position in entries_, so Entries() lists names in the order they were
  // first set.
  index_.emplace(key, entries_.size());
  entries_.emplace_back(std::move(key), std::move(value));
}

const std::string* TNamedValues::Find(std::string_view name) const {
  auto it = index_.find(ToUpper(Trim(name)));
  return it == index_.end() ? nullptr : &entries_[it->second].second;
}

void TNamedValues::clear() {
  entries_.clear();
  index_.clear();
}

// ---- TNamedLines ----

Lines& TNamedLines::Get(std::string_view name) {
  // Get creates an empty list the first time a name is used; here names are upper-cased but not
  // trimmed.
  std::string key = ToUpper(name);
  auto it = index_.find(key);
  if (it != index_.end()) return lists_[it->second].second;
  index_.emplace(key, lists_.size());
  lists_.emplace_back(std::move(key), Lines{});
  return lists_.back().second;
}

void TNamedLines::Append(std::string_view name, Lines lines) {
  std::string key = ToUpper(name);
  // emplace does not overwrite an existing key: a second list of the same name is stored, but Find
  // keeps returning the first.
  index_.emplace(key, lists_.size());  // keeps the first of a name
  lists_.emplace_back(std::move(key), std::move(lines));
}

const Lines* TNamedLines::Find(std::string_view name) const {
  auto it = index_.find(ToUpper(name));
  return it == index_.end() ? nullptr : &lists_[it->second].second;
}

void TNamedLines::clear() {
  lists_.clear();
  index_.clear();
}

// ---- TPathGuard ----

namespace {

// Comparing path components rather than text means root /srv/doc does not contain /srv/doc2/a,
// because "doc" and "doc2" differ.
bool IsInside(const fs::path& path, const fs::path& root) {
  auto p = path.begin();
  for (auto r = root.begin(); r != root.end(); ++r, ++p) {
    if (r->empty()) continue;  // a trailing separator of the root
    if (p == path.end() || *p != *r) return false;
  }
  return true;
}

}  // namespace

std::optional<fs::path> TPathGuard::Resolve(std::string_view text, const fs::path& base) const {
  // Roots are made canonical once, on the first call, and kept; a root that fails is skipped, and
  // with no roots every Resolve returns nullopt.
  if (!resolved_) {
    for (const fs::path& root : given_) {
      if (root.empty()) continue;
      std::error_code ec;
      fs::path canonical = fs::weakly_canonical(fs::absolute(root, ec), ec);
      if (!ec) roots_.push_back(canonical);
    }
    for (const fs::path& folder : given_closed_) {
      if (folder.empty()) continue;
      std::error_code ec;
      fs::path canonical = fs::weakly_canonical(fs::absolute(folder, ec), ec);
      if (!ec) closed_.push_back(canonical);
    }
    resolved_ = true;
  }
  // Empty text and text holding a NUL are refused before any file system call.
  if (text.empty() || text.find('\0') != std::string_view::npos) return std::nullopt;
  fs::path path{std::string(text)};
  if (path.is_relative()) path = base / path;
  std::error_code ec;
  // weakly_canonical resolves ".." and links first, so the root check sees the real location; only
  // regular files pass.
  fs::path canonical = fs::weakly_canonical(path, ec);
  if (ec || !fs::is_regular_file(canonical, ec)) return std::nullopt;
  // A closed folder only refuses the files lying directly in it: the comparison is with the file's
  // parent folder.
  for (const fs::path& folder : closed_)
    if (canonical.parent_path() == folder) return std::nullopt;
  for (const fs::path& root : roots_)
    if (IsInside(canonical, root)) return canonical;
  return std::nullopt;
}

std::optional<Lines> ReadGuardedLines(const TPathGuard& guard, std::string_view text, const fs::path& base,
                                      std::size_t max_bytes) {
  // A path that cannot be resolved or a file that cannot be read yields nullopt, and the caller
  // cannot tell the two apart.
  auto path = guard.Resolve(text, base);
  if (!path) return std::nullopt;
  auto data = TryReadFile(*path, max_bytes);
  if (!data) return std::nullopt;
  return SplitLines(*data);
}

// ---- loading ----

void UnescapePlaces(std::string& line) {
  // Lines without an escaped opener skip both replacements, so a lone "?&gt;" stays escaped.
  if (line.find("&lt;?") == std::string::npos) return;
  line = ReplaceAll(ReplaceAll(line, "&lt;?", "<?"), "?&gt;", "?>");
}

bool ExpandTemplate(Lines& lines, TNamedLines& blocks, const TemplateSource& source) {
  const PageLimits defaults;
  const PageLimits& limits = source.limits ? *source.limits : defaults;
  std::size_t total = 0;
  // Each line counts two extra bytes for its CR LF, matching how the page is written.
  for (const std::string& l : lines) total += l.size() + 2;
  std::size_t includes = 0;
  bool complete = true;
  std::size_t i = 0;
  while (i < lines.size()) {
    UnescapePlaces(lines[i]);
    if (!IsMarkerLine(lines[i])) {
      ++i;
      continue;
    }
    TTokens tokens(MarkerText(lines[i]));
    const std::string kind = ToUpper(tokens.At(0));
    if (kind == "COPY") {
      // The marker is erased before the limits are checked, so a refused COPY leaves nothing
      // behind and i already points at the next line.
      lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(i));
      // Counting includes also ends recursive COPY chains. An include that cannot be resolved is
      // dropped without marking the template incomplete.
      if (includes >= limits.max_includes || source.guard == nullptr) {
        complete = false;
        continue;
      }
      ++includes;
      // The name is appended to the document folder as written, as template authors
      // write it ("/inc/head.htm"); the guard keeps the result inside that folder.
      auto included = ReadGuardedLines(*source.guard, source.doc_dir.string() + tokens.At(1), source.doc_dir,
                                       limits.max_file_bytes);
      if (!included) continue;
      std::size_t bytes = 0;
      for (const std::string& l : *included) bytes += l.size() + 2;
      // For example, a 1000-byte template with a 4096-byte limit refuses a 3200-byte include,
      // since 4200 is over the limit.
      if (total + bytes > limits.max_template_bytes) {
        complete = false;
        continue;
      }
      total += bytes;
      // i is not advanced: the next pass sees the begin marker, then the included lines.
      included->insert(included->begin(), std::string(kIncludeBegin));
      included->emplace_back(kIncludeEnd);
      lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(i), std::make_move_iterator(included->begin()),
                   std::make_move_iterator(included->end()));
      // The included lines are walked next, so they may include or define blocks too.
    } else if (kind == "BLOCK") {
      // Collect to ENDBLOCK (or the end) in one pass, then cut the range out.
      std::size_t j = i + 1;
      Lines block;
      for (; j < lines.size(); ++j) {
        UnescapePlaces(lines[j]);
        if (IsMarkerLine(lines[j])) {
          // Any marker line inside the block other than ENDBLOCK is dropped; without ENDBLOCK the
          // block runs to the end.
          if (ToUpper(TTokens(MarkerText(lines[j])).At(0)) == "ENDBLOCK") {
            ++j;
            break;
          }
          continue;
        }
        block.push_back(std::move(lines[j]));
      }
      blocks.Append(tokens.At(1), std::move(block));
      // Both the BLOCK marker and the lines up to j are cut, and i stays on the line after them.
      lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(i), lines.begin() + static_cast<std::ptrdiff_t>(j));
    } else {
      // Other markers stay in the lines for the later steps.
      ++i;
    }
  }
  return complete;
}

// ---- filling ----

bool FillVars(std::string& line, const TNamedValues& vars, std::size_t& growth_budget) {
  std::size_t from = 0;
  for (;;) {
    std::size_t open = line.find("<?", from);
    std::size_t close = line.find("?>", from);
    // When no complete place starts at or after from, the line is done.
    if (open == std::string::npos || close == std::string::npos || close < open) return true;
    const std::string* found = vars.Find(std::string_view(line).substr(open + 2, close - open - 2));
    // An unknown name becomes an empty value, and the four characters \r\n in a value become a
    // real CR LF.
    std::string value = found ? ReplaceAll(*found, "\\r\\n", "\r\n") : std::string();
    const std::size_t place = close + 2 - open;
    // Only growth spends the budget: a value of 20 bytes in the 8-byte place "<?NAME?>" spends 12
    // bytes.
    if (value.size() > place) {
      // Running out leaves this place and any later ones in the line as written.
      if (value.size() - place > growth_budget) return false;
      growth_budget -= value.size() - place;
    }
    line.replace(open, place, value);
    // The value is not scanned again: a value holding "<?X?>" must not loop.
    from = open + value.size();
  }
}

bool FillVars(Lines& lines, const TNamedValues& vars, std::size_t growth_budget) {
  bool complete = true;
  // The budget is shared by reference across all lines, and && comes after the call, so filling
  // goes on after a failed line.
  for (std::string& line : lines) complete = FillVars(line, vars, growth_budget) && complete;
  return complete;
}

std::string JsStringContent(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(text.size());
  // Each unsafe byte becomes \xHH; for example a double quote (0x22) becomes \x22.
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    // Quotes and backslashes would end or bend the literal; <, > and & could close the
    // script element or start a comment; control characters would break the line.
    if (c < 0x20 || c == '"' || c == '\'' || c == '\\' || c == '<' || c == '>' || c == '&' || c == 0x7f) {
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else {
      out += ch;
    }
  }
  return out;
}

void InjectFormScript(Lines& lines, const TNamedValues& form_data) {
  if (form_data.empty()) return;
  std::size_t body = 0;
  while (body < lines.size() && Ifind(lines[body], "<BODY") == std::string::npos) ++body;
  if (body == lines.size()) return;

  Lines script;
  script.emplace_back(R"(<script language="JScript" src="/js/cob_utils.js" type="text/javascript"></script>)");
  script.emplace_back(R"(<SCRIPT LANGUAGE="JavaScript">)");
  script.emplace_back("   function iniDatos()");
  script.emplace_back("   {");
  for (const auto& [name, value] : form_data.Entries())
    script.push_back("      cobForm(\"" + JsStringContent(name) + "\", \"" + JsStringContent(value) + "\");");
  script.emplace_back("   }");
  script.emplace_back("</script>");
  lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(body), script.begin(), script.end());
  // After the insert, body again indexes the BODY line.
  body += script.size();

  std::string& line = lines[body];
  const std::size_t tag = Ifind(line, "<BODY");
  const std::size_t gt = line.find('>', tag);
  if (gt == std::string::npos) return;
  // ONLOAD is only looked for between "<BODY" and that tag's first '>'.
  const std::size_t onload = Ifind(std::string_view(line).substr(tag, gt - tag), "ONLOAD");
  if (onload == std::string::npos) {
    line.insert(gt, " onload=\"iniDatos();\"");
    return;
  }
  // Past ONLOAD=" and the handler's first character: the quote that closes the handler.
  const std::size_t quote = line.find('"', tag + onload + 9);
  if (quote != std::string::npos) line.insert(quote, " iniDatos();");
}

bool FillSelects(Lines& lines, const TNamedLines& combos, std::size_t growth_budget) {
  if (combos.empty()) return true;
  bool complete = true;
  // A SELECT on the last line is not filled.
  for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
    const std::size_t select = Ifind(lines[i], "<SELECT");
    if (select == std::string::npos) continue;
    const std::size_t gt = lines[i].find('>', select);
    if (gt == std::string::npos) continue;
    const std::string tag = lines[i].substr(select + 1, gt - select - 1);
    // Text of more than one character after the '>' moves to its own line, so the options land
    // right after the tag.
    if (lines[i].size() - gt - 1 > 1) {
      std::string rest = lines[i].substr(gt + 1);
      lines[i].erase(gt + 1);
      lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(i) + 1, std::move(rest));
    }
    const std::vector<std::string> tokens = Tokenize(ToUpper(tag));
    std::string list_name;
    for (std::size_t t = 0; t < tokens.size(); ++t)
      if (tokens[t] == "NAME") {
        // The list name is the token two past NAME, as in NAME = list.
        if (t + 2 < tokens.size()) list_name = tokens[t + 2];
        break;
      }
    if (list_name.empty()) continue;
    const Lines* options = combos.Find(list_name);
    if (options == nullptr) continue;
    std::size_t bytes = 0;
    for (const std::string& o : *options) bytes += o.size() + 2;
    // A list too large for what is left of the budget is skipped whole; later SELECTs are still
    // tried.
    if (bytes > growth_budget) {
      complete = false;
      continue;
    }
    growth_budget -= bytes;
    lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(i) + 1, options->begin(), options->end());
    // The inserted options are stepped over so they are not searched for SELECT tags.
    i += options->size();
  }
  return complete;
}

void RemoveMarkerLines(Lines& lines) {
  if (lines.empty()) return;
  Lines kept;
  kept.reserve(lines.size());
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::size_t open = lines[i].find("<!--?");
    const std::size_t close = lines[i].find("?-->");
    const bool marker = open != std::string::npos && close != std::string::npos && open < close;
    // A marker line is one where "<!--?" comes before "?-->"; the last line is always kept.
    if (!marker || i + 1 == lines.size()) kept.push_back(std::move(lines[i]));
  }
  lines = std::move(kept);
}

}  // namespace tessaly::cobol
