/*
 * Holds a mail's HTML template as UTF-8 lines and fills it in three stages. Load or LoadLines
 * moves the BLOCK...ENDBLOCK sections into blocks_ and keeps the rest in lines_. Each Paste copies
 * a block, with its variables filled at that moment, in front of a paste point. Finish drops the
 * command lines left and fills the variables in the body. bytes_ tracks the body's size so pastes
 * past the limit can be refused, and paste_index_ caches paste point positions, which Inserted
 * keeps in step with every insertion.
 */
#include "mail/mail_template.hpp"

#include "common/files.hpp"
#include "common/text.hpp"
#include "common/text_charset.hpp"
#include "mail/mail_tokens.hpp"

namespace tessaly::mail {

namespace {

constexpr std::string_view kCommandOpen = "<!--?";
constexpr std::string_view kCommandClose = "?-->";

// "&lt;?NAME?&gt;" becomes "<?NAME?>", so markers an HTML editor escaped still get substituted.
std::string Unescape(std::string_view line) {
  std::string out = ReplaceAll(line, "&lt;?", "<?");
  return ReplaceAll(out, "?&gt;", "?>");
}

/** Upper-cased, trimmed and without any blank: how a paste point is compared. */
std::string PasteKey(std::string_view line) {
  // Every byte up to 32 is dropped, even inside the line: "<!--? paste Rows ?-->" gives
  // "<!--?PASTEROWS?-->", the form in which Paste builds its marker.
  std::string out;
  for (char c : TrimCtl(line))
    if (static_cast<unsigned char>(c) > 32) out.push_back(ToUpper(c));
  return out;
}

std::size_t SizeOf(const std::vector<std::string>& lines) {
  std::size_t n = 0;
  // Each line counts 2 more for the CR LF it gets in the message: lines "ab" and "" give 4 + 2 =
  // 6.
  for (const std::string& l : lines) n += l.size() + 2;
  return n;
}

}  // namespace

// Copies the line up to each charset value, writes "utf-8" in its place and skips the old value; a
// <meta> without charset= is copied unchanged up to its '>'. <meta charset="iso-8859-1"> becomes
// <meta charset="utf-8">, and the closing quote is kept because a value ends at a quote, ';',
// blank, tab or '/'.
std::string DeclareUtf8(std::string_view line) {
  std::string out;
  std::size_t pos = 0;
  for (;;) {
    const std::size_t tag = Ifind(line.substr(pos), "<meta");
    if (tag == std::string_view::npos) break;
    const std::size_t start = pos + tag;
    std::size_t end = line.find('>', start);
    // A tag without '>' runs to the end of the line.
    if (end == std::string_view::npos) end = line.size();
    const std::size_t name = Ifind(line.substr(start, end - start), "charset=");
    if (name == std::string_view::npos) {
      out.append(line.substr(pos, end - pos));
      pos = end;
      continue;
    }
    // 8 is the length of "charset=".
    std::size_t value = start + name + 8;
    if (value < end && (line[value] == '"' || line[value] == '\'')) ++value;
    std::size_t value_end = value;
    while (value_end < end && std::string_view("\"'; \t/").find(line[value_end]) == std::string_view::npos)
      ++value_end;
    out.append(line.substr(pos, value - pos)).append("utf-8");
    pos = value_end;
  }
  out.append(line.substr(pos));
  return out;
}

bool IsTemplateCommand(std::string_view line) noexcept {
  // The plain find rejects most lines before the trim; text in front of "<!--?" makes the line an
  // ordinary one.
  return line.find(kCommandOpen) != std::string_view::npos && TrimCtl(line).starts_with(kCommandOpen);
}

std::string_view TemplateCommandText(std::string_view line) noexcept {
  const std::size_t open = line.find(kCommandOpen);
  if (open == std::string_view::npos) return {};
  std::string_view rest = line.substr(open + kCommandOpen.size());
  const std::size_t close = rest.find(kCommandClose);
  // Without a closing "?-->" the rest of the line is the command.
  if (close != std::string_view::npos) rest = rest.substr(0, close);
  return TrimCtl(rest);
}

bool TMailTemplate::Load(const std::filesystem::path& file, char decimal_separator,
                         std::optional<TextCharset> charset) {
  // Read without following a link at the end: the path was checked before.
  const auto text = TryReadFileNofollow(file, limits_.max_file_bytes);
  // Nothing has been changed yet, so a failed load leaves the previous template in place.
  if (!text) return false;
  // The message says utf-8 for its HTML (the job's values are UTF-8 too, and only
  // UTF-8 holds both); a page that said otherwise would be read wrongly by a client
  // that believes its <meta> over the MIME header.
  std::vector<std::string> lines = SplitLines(ToUtf8(*text, DecideCharset(*text, charset)));
  for (std::string& line : lines)
    if (Ifind(line, "<meta") != std::string::npos) line = DeclareUtf8(line);
  LoadLines(std::move(lines), file, decimal_separator);
  return true;
}

void TMailTemplate::LoadLines(std::vector<std::string> lines, std::filesystem::path path, char decimal_separator) {
  lines_.clear();
  paste_index_.clear();
  path_ = std::move(path);
  for (std::string& line : lines)
    if (line.find("&lt;?") != std::string::npos) line = Unescape(line);

  std::vector<std::string>* block = nullptr;
  for (std::string& line : lines) {
    const bool command = IsTemplateCommand(line);
    // Token 1 is the command name, upper-cased by the tokenizer, so "<!--? block Rows ?-->" gives
    // BLOCK.
    const std::string first = command ? Tokenize(TemplateCommandText(line), decimal_separator).At(1) : std::string();
    if (block != nullptr) {
      // Inside a block every command other than ENDBLOCK is dropped, so blocks do not nest, and a
      // BLOCK never closed takes the rest of the file.
      if (command && first == "ENDBLOCK") block = nullptr;
      else if (!command) block->push_back(Unescape(line));
      continue;
    }
    if (command && first == "BLOCK") {
      std::string name = ToUpper(TrimCtl(Tokenize(TemplateCommandText(line), decimal_separator).At(2)));
      blocks_.emplace_back(std::move(name), std::vector<std::string>{});
      // block is used only while no other BLOCK can be added, so the emplace_back that moves
      // blocks_ always happens while it is null.
      block = &blocks_.back().second;
      continue;
    }
    lines_.push_back(std::move(line));
  }
  // Only the body is counted, not the blocks.
  bytes_ = SizeOf(lines_);
}

void TMailTemplate::SetVar(std::string_view name, std::string value) {
  vars_[ToUpper(TrimCtl(name))] = std::move(value);
}

const std::string* TMailTemplate::Var(std::string_view name) const {
  auto it = vars_.find(ToUpper(TrimCtl(name)));
  return it == vars_.end() ? nullptr : &it->second;
}

std::string TMailTemplate::Substitute(std::string_view line) const {
  std::string out;
  std::size_t pos = 0;
  for (;;) {
    // With NAME set to "Ann", "Hi <?name?>!" gives "Hi Ann!" and an unknown name gives "Hi !"; a
    // "<?" with no later "?>" ends the scan and the rest is copied as it is.
    const std::size_t open = line.find("<?", pos);
    if (open == std::string_view::npos) break;
    const std::size_t close = line.find("?>", open + 2);
    if (close == std::string_view::npos) break;
    out.append(line.substr(pos, open - pos));
    if (const std::string* value = Var(line.substr(open + 2, close - open - 2))) out.append(*value);
    pos = close + 2;
  }
  out.append(line.substr(pos));
  return out;
}

std::size_t TMailTemplate::FindPastePoint(const std::string& marker) {
  // Only positions found are cached, so a missing paste point is searched for again on every call.
  if (auto it = paste_index_.find(marker); it != paste_index_.end()) return it->second;
  std::size_t found = lines_.size();
  for (std::size_t i = 0; i < lines_.size(); ++i) {
    if (lines_[i].find(kCommandOpen) != std::string::npos && PasteKey(lines_[i]) == marker) {
      found = i;
      break;
    }
  }
  if (found < lines_.size()) paste_index_[marker] = found;
  return found;
}

void TMailTemplate::Inserted(std::size_t at, const std::vector<std::string>& added) {
  for (const std::string& line : added) {
    // A filled row may itself read as a paste point, which then comes first.
    if (line.find(kCommandOpen) != std::string::npos) {
      paste_index_.clear();
      return;
    }
  }
  // Cached points at or after the insertion move down by the rows added: with 3 rows at 10, a
  // point at 10 moves to 13 and one at 4 stays.
  for (auto& [marker, index] : paste_index_)
    if (index >= at) index += added.size();
}

TMailTemplate::PasteResult TMailTemplate::Paste(std::string_view block, std::string_view paste_point) {
  const std::vector<std::string>* source = nullptr;
  const std::string name = ToUpper(TrimCtl(block));
  for (const auto& [block_name, block_lines] : blocks_) {
    if (block_name == name) {
      source = &block_lines;
      break;
    }
  }
  if (source == nullptr) return PasteResult::NoBlock;
  const std::string marker = "<!--?PASTE" + ToUpper(TrimCtl(paste_point)) + "?-->";
  const std::size_t at = FindPastePoint(marker);
  if (at >= lines_.size()) return PasteResult::NoPastePoint;

  std::vector<std::string> copy;
  copy.reserve(source->size());
  for (const std::string& line : *source) copy.push_back(Substitute(line));
  const std::size_t size = SizeOf(copy);
  // Checked on the filled copy before anything changes, so a refused paste leaves the template as
  // it was.
  if (bytes_ + size > limits_.max_bytes) return PasteResult::TooLarge;
  bytes_ += size;
  // Rows go in front of the marker, so later pastes at the same point follow earlier ones and the
  // marker stays below them all.
  lines_.insert(lines_.begin() + static_cast<std::ptrdiff_t>(at), copy.begin(), copy.end());
  Inserted(at, copy);
  return PasteResult::Pasted;
}

void TMailTemplate::Finish() {
  std::vector<std::string> kept;
  kept.reserve(lines_.size());
  for (std::string& line : lines_) {
    const std::size_t open = line.find(kCommandOpen);
    // A line holding "<!--?" and a later "?-->" is dropped wherever they sit; one with the opener
    // alone is kept and filled.
    if (open != std::string::npos && line.find(kCommandClose, open + 1) != std::string::npos) continue;
    kept.push_back(Substitute(line));
  }
  lines_ = std::move(kept);
  // Dropping lines has moved every position the cache held.
  paste_index_.clear();
  bytes_ = SizeOf(lines_);
}

}  // namespace tessaly::mail
