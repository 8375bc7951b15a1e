/*
 * Turns a COBOL program's report output into the header and body of an HTTP answer. Each line goes
 * through ProcessLine: plain lines are copied to the output, and command lines set variables, fill
 * a memo, load a template, paste blocks into it, add select options, change the header, or queue
 * cookies, session values and mail jobs. EndOutput has to run after the last line, since it fills
 * the template with the collected variables and options and appends it to the output. Files named
 * by commands are resolved through path guards, and byte budgets for output, values, header and
 * template set the truncated flag instead of growing past them.
 */
#include "server/cobol/page_output.hpp"

#include <ctime>
#include <system_error>

#include "common/files.hpp"
#include "common/text.hpp"
#include "common/url_codec.hpp"

namespace tessaly::cobol {

namespace fs = std::filesystem;

namespace {

// Every memo line is padded with blanks to this width, and a memo line is charged at least this
// many bytes.
constexpr std::size_t kMemoLineWidth = 1024;
// 64 KiB: a header line that would grow the header past this is not added.
constexpr std::size_t kMaxHeaderBytes = 64u << 10;
constexpr std::size_t kMaxMailJobs = 16;

std::size_t LineBytes(const Lines& lines) {
  std::size_t n = 0;
  // Each line is counted with the CR LF that AppendOutput gives it, so these sums match the
  // output's real growth.
  for (const std::string& l : lines) n += l.size() + 2;
  return n;
}

bool IsSelectedFlag(std::string_view flag) {
  const std::string f = ToUpper(flag);
  return f == "1" || f == "Y" || f == "S";
}

// The paste line of a point: trimmed, upper-cased and without blanks.
bool IsPasteLine(std::string_view line, std::string_view wanted) {
  // The cheap marker test runs first, so most lines are never squeezed.
  if (!IsMarkerLine(line)) return false;
  std::string squeezed;
  for (char c : Trim(line))
    if (c != ' ') squeezed += ToUpper(c);
  return squeezed == wanted;
}

}  // namespace

std::string PastExpiresDate() {
  std::tm tm{};
  // An Expires date long past makes caches treat the page as stale at once, which goes with the
  // no-store Cache-Control line.
  tm.tm_year = 0;  // 1900
  tm.tm_mon = 0;
  tm.tm_mday = 1;
  tm.tm_isdst = -1;
  const std::time_t t = std::mktime(&tm);
  return HttpDate(Clock::from_time_t(t));
}

TPageOutput::TPageOutput(PageSettings settings, TCookieLines* cookie_lines)
    : settings_(std::move(settings)), cookie_lines_(cookie_lines) {
  // Without configured roots, commands may read only below the work and document folders.
  std::vector<fs::path> roots = settings_.allowed_roots;
  if (roots.empty()) roots = {settings_.work_dir, settings_.doc_dir};
  guard_ = TPathGuard(roots, settings_.closed_folders);
  // The mail guard takes no closed folders: it checks only the mail roots, or the general roots
  // when none are set.
  mail_guard_ = TPathGuard(settings_.mail_roots.empty() ? roots : settings_.mail_roots);
  doc_guard_ = TPathGuard({settings_.doc_dir}, settings_.closed_folders);
}

// Clears only what one page collected; settings, guards and the cookie line sink stay, so the
// object can process another page.
void TPageOutput::Reset() {
  header_.clear();
  added_header_.clear();
  output_.clear();
  truncated_ = false;
  vars_.clear();
  form_data_.clear();
  blocks_.clear();
  combos_.clear();
  template_.clear();
  template_bytes_ = 0;
  missing_template_.clear();
  values_bytes_ = 0;
  paste_points_.clear();
  memo_mode_ = false;
  memo_name_.clear();
  memo_text_.clear();
  session_saves_.clear();
  mail_jobs_.clear();
}

// An injected clock lets expiries be computed at a fixed time.
Clock::time_point TPageOutput::Now() const { return settings_.clock ? settings_.clock() : Clock::now(); }

// ---- header ----

void TPageOutput::SetStdHeader(std::string_view content_type) {
  header_ = settings_.version + " 200 OK\r\n";
  header_.append("Content-type: ").append(content_type.empty() ? std::string_view("text/html") : content_type);
  header_.append("\r\nExpires: ").append(PastExpiresDate());
  header_.append("\r\nCache-Control: no-store, no-cache, must-revalidate, no-cache, private\r\n");
}

void TPageOutput::ModHeader(std::string_view name, std::string_view value) {
  const std::string line = std::string(name) + ": " + std::string(value) + "\r\n";
  std::size_t start = 0;
  while (start < header_.size()) {
    std::size_t end = header_.find("\r\n", start);
    end = end == std::string::npos ? header_.size() : end + 2;
    // The first line starting with the name (ignoring case) is replaced in place; the status line
    // never matches a header name, so it is kept.
    if (IStartsWith(std::string_view(header_).substr(start, end - start), name)) {
      header_.replace(start, end - start, line);
      return;
    }
    start = end;
  }
  if (header_.size() + line.size() <= kMaxHeaderBytes) header_ += line;
}

void TPageOutput::ChangeHeader(std::string_view name, std::string_view value) {
  if (name.empty()) return;
  const std::string line = std::string(name) + ": " + std::string(value) + "\r\n";
  if (IEquals(name, "CONTENT-TYPE")) {
    ModHeader(name, value);
  } else if (IEquals(name, "LOCATION")) {
    // Location replaces the whole header, status line included, with that single line, and forgets
    // the lines added before it.
    header_ = line;
    added_header_.clear();
  } else if (header_.size() + line.size() <= kMaxHeaderBytes) {
    header_ += line;
    added_header_ += line;
  } else {
    // A line past the header cap is dropped and marks the page truncated.
    truncated_ = true;
  }
}

void TPageOutput::SetStatus(std::string_view code, std::string_view text) {
  // Without a header yet (SetStdHeader not called) there is no status line to replace.
  if (header_.empty()) return;
  const std::size_t end = header_.find("\r\n");
  header_.replace(0, end == std::string::npos ? header_.size() : end + 2,
                  settings_.version + " " + std::string(code) + " " + std::string(text) + "\r\n");
}

// ---- output ----

void TPageOutput::AppendOutput(std::string_view line) {
  // A line that does not fit is dropped whole, but a shorter one after it can still fit: with a
  // limit of 100 and 95 bytes written, a 4-byte line needs 101 and is lost.
  if (output_.size() + line.size() + 2 > settings_.limits.max_output_bytes) {
    truncated_ = true;
    return;
  }
  output_.append(line).append("\r\n");
}

bool TPageOutput::SpendValues(std::size_t bytes) {
  // One budget is shared by variables, memo text, form data, session saves, cookies and options,
  // so no single command kind can use it all.
  if (values_bytes_ + bytes > settings_.limits.max_values_bytes) {
    truncated_ = true;
    return false;
  }
  values_bytes_ += bytes;
  return true;
}

void TPageOutput::ProcessOutput(const fs::path& report_file) {
  LineReader reader(report_file);
  if (!reader.IsOpen()) throw std::system_error(errno, std::generic_category(), "cannot read " + report_file.string());
  std::string line;
  while (reader.Next(line, settings_.limits.max_line_bytes)) ProcessLine(line);
  EndOutput();
}

void TPageOutput::ProcessOutput(const std::vector<std::string>& lines) {
  for (const std::string& line : lines) ProcessLine(line);
  EndOutput();
}

void TPageOutput::ProcessLine(std::string_view line) {
  const CommandText command = CommandLineText(line);
  if (command.is_command) {
    // A command line without its closing mark is dropped, not run and not copied.
    if (command.has_end) RunCommand(command.text);
    return;
  }
  if (!memo_mode_) {
    // The sequence /'/ stands for a double quote in program output.
    if (line.find("/'/") == std::string_view::npos)
      AppendOutput(line);
    else
      AppendOutput(ReplaceAll(line, "/'/", "\""));
    return;
  }
  // Inside a memo, empty lines are skipped and every other line is padded to the memo width, so a
  // 10-character line costs 1024 bytes and adds 1014 blanks.
  if (line.empty()) return;
  const std::size_t width = std::max(line.size(), kMemoLineWidth);
  if (!SpendValues(width)) return;
  memo_text_.append(line);
  if (line.size() < kMemoLineWidth) memo_text_.append(kMemoLineWidth - line.size(), ' ');
}

void TPageOutput::EndOutput() {
  if (memo_mode_) {  // a memo never ended is dropped
    memo_mode_ = false;
    memo_name_.clear();
    memo_text_.clear();
  }
  if (template_.empty()) return;
  const std::size_t limit = settings_.limits.max_output_bytes;
  RemoveMarkerLines(template_);
  // The template may use only what the output limit leaves: with a limit of 1000, 300 bytes of
  // output and a 500-byte template, variables get 200 bytes.
  std::size_t used = output_.size() + LineBytes(template_);
  std::size_t budget = used < limit ? limit - used : 0;
  if (!FillVars(template_, vars_, budget)) truncated_ = true;
  InjectFormScript(template_, form_data_);
  // The budget is computed again because the form script adds lines to the template.
  used = output_.size() + LineBytes(template_);
  budget = used < limit ? limit - used : 0;
  if (!FillSelects(template_, combos_, budget)) truncated_ = true;
  // AppendOutput still applies the output limit, so template lines can be dropped here too.
  for (const std::string& line : template_) AppendOutput(line);
  template_.clear();
  template_bytes_ = 0;
  paste_points_.clear();
}

// ---- commands ----

void TPageOutput::RunCommand(std::string_view command_text) {
  const TTokens tokens(command_text);
  const std::string command = ToUpper(tokens.At(0));
  if (command == "COPY") {
    CopyFile(tokens.At(1));
  } else if (command == "TEMPLATE") {
    LoadTemplate(tokens.At(1));
  } else if (command == "VAR") {
    SetVar(command_text, tokens);
  } else if (command == "DATAFORM") {
    // Form data takes its name from the second token and its value from the fourth.
    const std::string value(Trim(tokens.At(3)));
    if (SpendValues(tokens.At(1).size() + value.size())) form_data_.Set(tokens.At(1), value);
  } else if (command == "COMBO") {
    AddOption(tokens.At(1), tokens.At(2), tokens.At(3), tokens.At(4));
  } else if (command == "BLOCK") {
    PasteBlock(tokens.At(1), tokens.At(2));
  } else if (command == "MEMO") {
    memo_mode_ = true;
    memo_name_ = tokens.At(1);
  } else if (command == "ENDMEMO") {
    EndMemo();
  } else if (command == "SESSION") {
    // SAVE is compared with exact case, while the command word is upper-cased; a value that does
    // not fit the budget is not saved.
    if (tokens.At(1) == "SAVE" && SpendValues(tokens.At(2).size() + tokens.At(4).size()))
      session_saves_.emplace_back(Trim(tokens.At(2)), Trim(tokens.At(4)));
  } else if (command == "COOKIE") {
    if (tokens.At(1) != "SAVE" || cookie_lines_ == nullptr) return;
    // The eighth token is the days-and-minutes expiry; with no valid token the cookie is not set.
    auto expiry = SavedCookieExpiry(Now(), tokens.At(7));
    // The extra 64 bytes are charged for the attributes the line adds.
    if (expiry && SpendValues(tokens.At(2).size() + tokens.At(4).size() + 64))
      // The value is encoded (a lookup of the cookie as a variable decodes it), so a ";"
      // or a line break in it adds no attribute and no header.
      cookie_lines_->AddCookie(Trim(tokens.At(2)), UrlEncode(Trim(tokens.At(4)), UrlEncoding::CookieValue), false, "",
                               "/", expiry);
  } else if (command == "HEADER") {
    ChangeHeader(Trim(tokens.At(1)), tokens.At(3));
  } else if (command == "STATUS") {
    SetStatus(tokens.At(1), tokens.At(2));
  } else if (command == "SENDMAIL") {
    // At most 16 mail jobs per page; later SENDMAIL commands are ignored.
    if (mail_jobs_.size() >= kMaxMailJobs) return;
    // A job is kept only when the mail guard resolves its file, relative names being taken from
    // the work folder.
    if (auto path = mail_guard_.Resolve(tokens.At(1), settings_.work_dir)) mail_jobs_.push_back({tokens.At(1), *path});
  }
}

void TPageOutput::CopyFile(std::string_view file) {
  auto path = guard_.Resolve(file, settings_.work_dir);
  // An unresolved or unreadable file adds nothing, not even the include marks.
  if (!path) return;
  LineReader reader(*path);
  if (!reader.IsOpen()) return;
  AppendOutput(kIncludeBegin);
  std::string line;
  while (reader.Next(line, settings_.limits.max_line_bytes) && !truncated_) AppendOutput(line);
  AppendOutput(kIncludeEnd);
}

void TPageOutput::LoadTemplate(std::string_view file) {
  // The old template is cleared first, so a failed load leaves no template behind for EndOutput to
  // fill.
  template_.clear();
  template_bytes_ = 0;
  paste_points_.clear();
  missing_template_.clear();
  auto lines = ReadGuardedLines(guard_, file, settings_.work_dir, settings_.limits.max_file_bytes);
  if (!lines) {
    // Where a relative name was looked for, as the guard reads it.
    const fs::path named{std::string(file)};
    missing_template_ = (named.is_relative() ? settings_.work_dir / named : named).lexically_normal();
    return;
  }
  template_ = std::move(*lines);
  const TemplateSource source{&doc_guard_, settings_.doc_dir, &settings_.limits};
  // Expansion also collects the template's named blocks into blocks_, which BLOCK commands paste
  // later.
  if (!ExpandTemplate(template_, blocks_, source)) truncated_ = true;
  // Paste budgets start from this size.
  template_bytes_ = LineBytes(template_);
}

std::string TPageOutput::TrimValue(std::string_view value) const {
  // With trim_right_vars, leading blanks are kept and only trailing ones removed.
  return std::string(settings_.trim_right_vars ? TrimRight(value) : Trim(value));
}

void TPageOutput::StoreVar(std::string_view name, std::string_view value) {
  std::string stored = TrimValue(value);
  const std::string* old = vars_.Find(name);
  const std::size_t old_bytes = old ? old->size() : 0;
  // Only growth is charged, and a new variable also pays for its name: a new "X" holding "12"
  // costs 3, and changing "abc" to "abcdef" costs 3. If the budget refuses, the old value stays.
  if (stored.size() > old_bytes && !SpendValues(stored.size() - old_bytes + (old ? 0 : name.size()))) return;
  // A shorter value gives its bytes back to the budget.
  if (stored.size() < old_bytes) values_bytes_ -= old_bytes - stored.size();
  vars_.Set(name, std::move(stored));
}

void TPageOutput::SetVar(std::string_view command_text, const TTokens& tokens) {
  const std::string_view name = Trim(tokens.At(1));
  const std::size_t eq = command_text.find('=');
  if (eq == std::string_view::npos) {
    // Without "=", the value is the fourth token.
    StoreVar(name, Trim(tokens.At(3)));
    return;
  }
  // The value is the rest of the line: its first character is taken for an opening
  // quote and dropped, and so is a matching last one.
  std::string_view value = Trim(command_text.substr(eq + 1));
  // For VAR TITLE = "Sales", the rest is "Sales" with its quotes, and Sales is stored.
  if (!value.empty()) {
    const char opening = value.front();
    value.remove_prefix(1);
    if (!value.empty() && value.back() == opening) value.remove_suffix(1);
  }
  StoreVar(name, value);
}

void TPageOutput::EndMemo() {
  if (!memo_mode_) return;
  // StoreVar trims the single blank like any other value.
  StoreVar(memo_name_, memo_text_.empty() ? std::string(" ") : memo_text_);
  memo_mode_ = false;
  memo_name_.clear();
  memo_text_.clear();
}

void TPageOutput::PasteBlock(std::string_view name, std::string_view point) {
  const std::string block_name = ToUpper(Trim(name));
  const std::string wanted = "<!--?PASTE" + ToUpper(Trim(point)) + "?-->";

  // Where the paste line is: remembered per point, since a table of many rows pastes
  // before the same line again and again.
  std::size_t at = std::string::npos;
  // A point that is not found is cached too, as npos, so later pastes to it skip the search.
  bool cached = false;
  for (const auto& [key, index] : paste_points_)
    if (key == wanted) {
      at = index;
      cached = true;
      break;
    }
  if (!cached) {
    for (std::size_t i = 0; i < template_.size(); ++i)
      if (IsPasteLine(template_[i], wanted)) {
        at = i;
        break;
      }
    paste_points_.emplace_back(wanted, at);
  }
  if (at == std::string::npos) return;

  const Lines* block = blocks_.Find(block_name);
  if (block == nullptr || block->empty()) return;
  Lines copy = *block;
  const std::size_t limit = settings_.limits.max_template_bytes;
  const std::size_t base = template_bytes_ + LineBytes(copy);
  // The limit check comes first so that limit - base cannot wrap below zero; the block gets its
  // variables filled before it is inserted.
  if (base > limit || !FillVars(copy, vars_, limit - base)) {
    truncated_ = true;
    return;
  }
  template_bytes_ += LineBytes(copy);

  bool holds_marker = false;
  for (const std::string& line : copy) holds_marker = holds_marker || IsMarkerLine(line);
  // The block goes before the paste line, so the line moves down and repeated pastes stack rows in
  // order: a point at 40 with a 3-line block puts the rows at 40 to 42 and the paste line at 43.
  template_.insert(template_.begin() + static_cast<std::ptrdiff_t>(at), std::make_move_iterator(copy.begin()),
                   std::make_move_iterator(copy.end()));
  if (holds_marker) {
    // A variable brought a marker into the page: look every point up again.
    paste_points_.clear();
    return;
  }
  // Points at or below the insert position move down by the block's length; points above it stay
  // put.
  for (auto& [key, index] : paste_points_)
    if (index != std::string::npos && index >= at) index += copy.size();
}

void TPageOutput::AddOption(std::string_view name, std::string_view text, std::string_view value,
                            std::string_view selected) {
  std::string line = "<option ";
  // 1, Y and S in any case mark the option selected.
  if (IsSelectedFlag(selected)) line += "selected ";
  line.append("value=\"").append(TrimValue(value)).append("\">").append(Trim(text)).append("</option>");
  if (!SpendValues(line.size() + 2)) return;
  // Options are grouped by the upper-cased name of their select, so names that differ only in case
  // share one list.
  combos_.Get(ToUpper(name)).push_back(std::move(line));
}

}  // namespace tessaly::cobol
