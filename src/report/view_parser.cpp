#include "report/view_parser.hpp"

#include <algorithm>
#include <chrono>
#include <ctime>
#include <system_error>

#include "common/decimal_separator.hpp"
#include "common/files.hpp"
#include "common/log_appender.hpp"
#include "common/lt_escape.hpp"
#include "common/text.hpp"

namespace tessaly::report {

namespace fs = std::filesystem;

namespace {

/** Largest included or defaults file read whole. */
constexpr std::size_t kMaxReportBytes = 512u << 20;
constexpr int kPrescanLines = 21;

std::tm local_now() {
  const std::time_t now = std::time(nullptr);
  std::tm t{};
  ::localtime_r(&now, &t);
  return t;
}

}  // namespace

TViewParser::TViewParser(int pdf_fonts, bool compress)
    : page_(std::make_unique<TPDFPrintObject>(pdf_fonts, compress)),
      chart_([this](std::string_view message) { Log(message); }) {
  page_->before_new_page = [this] { before_new_page(); };
  page_->after_new_page = [this] { after_new_page(); };
  set_defaults();
}

TViewParser::~TViewParser() {
  try {
    Log("Termino impresion, inicia borrado de objetos");
    page_.reset();
    Log("Termino de liberar objetos ");
  } catch (...) {
  }
}

void TViewParser::Log(std::string_view message) {
  if (!Logging) return;
  append_log(message);
}

void TViewParser::Refused(std::string_view command, const fs::path& file) {
  // Written with or without /LOG: whoever runs the server must learn of it.
  append_log(std::string(command) + " " + file.string() + " refused: outside the allowed folders");
}

void TViewParser::append_log(std::string_view message) {
  if (LogFile.empty()) return;
  const std::tm t = local_now();
  std::string line = FormatDateTime("dd/mm/yyyy hh:nn:ss", t);
  line += ' ';
  line += message;
  line += "\r\n";
  try {
    AppendToLog(LogFile, line);
  } catch (const std::system_error&) {
    // A log that cannot be written stops no report.
  }
}

// ---------------------------------------------------------------------------
// Passes

void TViewParser::set_defaults() {
  units_ = 1;
  autoline_ = true;
  margin_txt_ = margin_obj_ = true;
  oem_chars_ = oem_exp_ = false;
  // The thousands separator is the other mark: one byte, whatever the locale groups with.
  decimal_point_ = decimal_separator();
  thousand_separator_ = decimal_point_ == ',' ? '.' : ',';
  font_ = TRpFontDesc{};
  pending_w_ = false;
  region_ = TViewRegion::None;
  collect_ = Collect::None;
}

void TViewParser::Process() {
  std::error_code ec;
  if (!fs::is_regular_file(ReportFile, ec)) return;
  // The report is read twice, never held whole: once for its first lines and its
  // length, once line by line for the main pass.
  std::vector<std::string> head;
  std::size_t count = 0;
  {
    LineReader reader(ReportFile);
    if (!reader.is_open()) return;
    std::string line;
    while (reader.next(line)) {
      if (head.size() <= kPrescanLines) head.push_back(line);
      ++count;
    }
  }
  begin_passes(head, count);
  LineReader reader(ReportFile);
  std::string line;
  std::size_t i = 0;
  while (reader.next(line)) {
    if (OnEscLinea) line = OnEscLinea(line);
    process_line(line);
    ++i;
    if (OnProcesaLinea && count > 0) OnProcesaLinea(static_cast<int>(std::min(i, count) * 100 / count));
  }
}

void TViewParser::ProcessText(std::string_view text) {
  const std::vector<std::string> lines = split_lines(text);
  begin_passes(lines, lines.size());
  process_lines(lines, true);
}

void TViewParser::begin_passes(const std::vector<std::string>& head, std::size_t count) {
  Log("Inicia Procesa_Archivo ...");
  set_defaults();
  Log("Paso Carga_Defaults");
  if (!page_->File().Begun()) page_->Start();
  prescan(head, count);
  load_defaults_file();
  Log("Paso Prepara_Pagina");
  in_main_pass_ = true;
  // A report without PAGE or MARGIN still gets the default page, instead of a body of
  // no height that would give every line a page of its own.
  if (!prepared_) prepare_page();
}

void TViewParser::Finish() {
  try {
    // A group or memo left open at the end still reaches the page.
    if (collect_ == Collect::Group) end_group();
    if (collect_ == Collect::Memo) end_memo();
  } catch (const std::exception& e) {
    Log(std::string("Error: ") + e.what());
  }
  collect_ = Collect::None;
  if (!page_->File().Begun()) page_->Start();
  page_->Finish();
}

void TViewParser::prescan(const std::vector<std::string>& lines, std::size_t count) {
  // The first 21 lines, and only lines before the last one.
  const int n = static_cast<int>(std::min<std::size_t>({static_cast<std::size_t>(kPrescanLines), lines.size(),
                                                        count > 0 ? count - 1 : 0}));
  for (int i = 0; i < n; ++i) {
    const std::string& line = lines[static_cast<std::size_t>(i)];
    if (!StartsWithCommandLt(line) || line.find('>') == std::string::npos) continue;
    tok_.Parse(line, decimal_point_);
    const std::string& k = tok_.Token(1);
    try {
      if (k == "PAGE")
        cmd_page(true);
      else if (k == "MARGIN")
        cmd_margin(true);
      else if (k == "SET")
        cmd_set();
    } catch (const std::exception& e) {
      Log(std::string("Error: ") + e.what());
    }
  }
}

void TViewParser::load_defaults_file() {
  if (ProgramDir.empty()) return;
  std::optional<fs::path> def = find_file_nocase(ProgramDir, "TESSVIEW.DEF");
  if (!def) return;
  if (std::optional<std::vector<std::string>> lines = read_lines(*def, kMaxReportBytes)) process_lines(*lines, false);
}

void TViewParser::process_lines(const std::vector<std::string>& lines, bool main_pass) {
  const std::size_t count = lines.size();
  for (std::size_t i = 0; i < count; ++i) {
    std::string line = lines[i];
    if (main_pass && OnEscLinea) line = OnEscLinea(line);
    process_line(std::move(line));
    if (main_pass && OnProcesaLinea) OnProcesaLinea(static_cast<int>((i + 1) * 100 / count));
  }
}

void TViewParser::replay(const std::vector<std::string>& lines) {
  // A band that prints itself, an include of the same file: the depth is bounded.
  if (nesting_ >= kMaxNesting) return;
  ++nesting_;
  const std::vector<std::string> copy = lines;  // a replayed line may change the list
  for (const std::string& line : copy) process_line(line);
  --nesting_;
}

void TViewParser::new_page() {
  if (!in_page_handler_) page_->NewPage();
}

void TViewParser::process_line(std::string line) {
  if (!line.empty() && line[0] == '#') return;
  Log("Procesa linea: " + line);
  try {
    switch (collect_) {
      case Collect::Group:
        if (to_upper(line).find("/GROUP") != std::string::npos)
          end_group();
        else
          group_lines_.push_back(line), group_estimate(line);
        return;
      case Collect::Band:
        if (to_upper(line).find("/BAND") != std::string::npos)
          collect_ = Collect::None;
        else if (!bands_.empty())
          bands_.back().lines.push_back(line);
        return;
      case Collect::Event:
        if (to_upper(line).find("/EVENT") != std::string::npos)
          collect_ = Collect::None;
        else if (event_open_ && !events_.empty())
          events_.back().lines.push_back(line);
        return;
      case Collect::Memo: {
        const std::string upper = to_upper(line);
        if (upper.find("/MEMO") != std::string::npos) return end_memo();
        for (std::size_t lt = FindCommandLt(upper); lt != std::string::npos; lt = FindCommandLt(upper, lt + 1)) {
          if (upper.compare(lt, 5, "<EOL>") == 0) {
            line.erase(lt);
            break;
          }
        }
        memo_.text += UnescapeLt(line);
        memo_.text += "\r\n";
        return;
      }
      case Collect::None:
        break;
    }
    layout_line(line);
  } catch (const std::exception& e) {
    // The parser of a report never stops on one line.
    Log(std::string("Error: ") + e.what());
  }
}

void TViewParser::layout_line(std::string_view line) {
  printed_ = false;
  empty_line_ = trim(line).empty();
  if (!empty_line_) {
    std::size_t pos = 0;
    while (pos < line.size() && collect_ == Collect::None) {
      std::string_view rest = line.substr(pos);
      if (StartsWithCommandLt(rest) && rest.find('>', 1) != std::string_view::npos) {
        tok_.Parse(rest, decimal_point_);
        if (tok_.Count() < 1 || !tok_.IsCommand()) {
          print_segment_all(rest);
          break;
        }
        const std::size_t end = std::min(tok_.End() + 1, rest.size());
        if (tok_.Token(1) == "COL") {
          const int n = ReadInteger(tok_.Token(2));
          pos += end;
          if (n >= 1 && n <= 60) pos += column_cell(n, line.substr(pos));
          continue;
        }
        execute_command();
        pos += end;
      } else {
        pos += print_segment(rest);
      }
    }
  }
  end_of_line();
}

std::size_t TViewParser::print_segment(std::string_view rest) {
  std::size_t len = rest.size();
  // "<<" is a "<" of the text: it neither starts a command nor ends the segment.
  if (!StartsWithCommandLt(rest)) {
    const std::size_t lt = FindCommandLt(rest);
    const std::size_t gt = rest.find('>');
    if (lt != std::string_view::npos && (gt == std::string_view::npos || lt < gt)) len = lt;
  }
  text_out(oem(expand(UnescapeLt(rest.substr(0, len)))));
  return len;
}

void TViewParser::print_segment_all(std::string_view rest) { text_out(oem(expand(UnescapeLt(rest)))); }

// ---------------------------------------------------------------------------
// Values

double TViewParser::length(std::string_view value) const { return ReadNumber(value) / units_; }

std::string TViewParser::oem(std::string text) const { return oem_chars_ ? OemConvert(text, oem_exp_) : text; }

double TViewParser::text_margin() const { return margin_txt_ ? page_->LeftLimit() / 1440.0 : 0; }

double TViewParser::object_margin() const { return margin_obj_ ? margin_[0] : 0; }

void TViewParser::apply_font() { page_->SetFont(font_); }

std::string TViewParser::expand(std::string text) {
  std::size_t i = 0;
  while ((i = text.find('$', i)) != std::string::npos) {
    const std::size_t close = text.find(')', i);
    const std::size_t stop = close == std::string::npos ? text.size() : close + 1;
    const std::string func = to_upper(std::string_view(text).substr(i, stop - i));
    auto param = [&] {
      const std::size_t open = text.find('(', i);
      if (open == std::string::npos || close == std::string::npos || open > close) return std::string();
      return text.substr(open + 1, close - open - 1);
    };
    std::string with;
    std::size_t cut = 0;
    if (func.starts_with("$DATE(")) {
      with = FormatDateTime(param(), local_now());
      cut = stop - i;
    } else if (func.starts_with("$TIME(")) {
      std::string pic = param();
      for (char& c : pic)
        if (c == 'm') c = 'n';
      with = FormatDateTime(pic, local_now());
      cut = stop - i;
    } else if (func.starts_with("$PAGE(")) {
      register_page_number(param());
      cut = stop - i;
    } else if (func.starts_with("$PAGE")) {
      with = std::to_string(page_->PageCounter() + std::max(1, page_start_) - 1);
      cut = 5;
    } else if (func.starts_with("$PDFFILE")) {
      cut = 8;
    } else {
      ++i;
      continue;
    }
    text.replace(i, cut, with);
    i += with.size();
  }
  if (text.find('%') != std::string::npos) text = vars_.Substitute(std::move(text));
  return text;
}

// ---------------------------------------------------------------------------
// Commands

void TViewParser::execute_command() {
  const std::string k = tok_.Token(1);
  if (k == "PAGE") return cmd_page(!in_main_pass_);
  if (k == "MARGIN") return cmd_margin(!in_main_pass_);
  if (k == "HEADER" || k == "HEAD") return open_region(TViewRegion::Header);
  if (k == "FOOTER" || k == "FOOT") return open_region(TViewRegion::Footer);
  if (k == "/HEADER" || k == "/HEAD") return close_header();
  if (k == "/FOOTER" || k == "/FOOT") return close_footer();
  if (k == "DETAIL" || k == "BODY") return enter_body();
  if (k == "FONT") return cmd_font();
  if (k == "B" || k == "/B" || k == "I" || k == "/I" || k == "U" || k == "/U" || k == "S" || k == "/S")
    return cmd_style(k);
  if (k == "CENTER") center_ = true;
  if (k == "/CENTER") center_ = false;
  if (k == "RIGHT") right_ = true;
  if (k == "/RIGHT") right_ = false;
  if (k == "BR") return cmd_br();
  if (k == "DEFCOL" || k == "DEFINECOL" || k == "TAB") return cmd_defcol();
  if (k == "CLEARCOL" || k == "CLEARTABS") return clear_columns();
  if (k == "ENDDEF") {
    cell_col_ = 0;
    row_line_ = 0;
  }
  if (k == "NOCOL" || k == "NOTAB") --col_mode_;
  if (k == "/NOCOL" || k == "/NOTAB") ++col_mode_;
  if (k == "GROUP") return cmd_group();
  if (k == "BAND") return cmd_band();
  if (k == "EVENT") return cmd_event();
  if (k == "MEMO") return cmd_memo();
  if (k == "CHART") return cmd_chart();
  if (k == "/CHART") return end_chart();
  if (k == "VAR") return cmd_var();
  if (k == "INITIALIZE") return cmd_initialize();
  if (k == "SET") return cmd_set();
  if (k == "INCLUDE") return cmd_include();
  if (k == "CLEAR") return cmd_clear();
  if (k == "CHECK") return cmd_check();
  if (k == "NEWPAGE") return new_page();
  if (k == "PRINT") return cmd_print();
  if (k == "DRAW") return cmd_draw();
  if (k == "IMG") return cmd_img();
  if (k == "BARCODE") return cmd_barcode();
  if (k == "QRCODE") return cmd_qrcode();
  if (k == "WATERMARK") return cmd_watermark();
  if (k == "BUTTON") ReadAttributes(tok_, 1, {"COMMAND", "FORMAT", "ICON", "TITLE"});
  if (k == "EMAIL")
    ReadAttributes(tok_, 1, {"FROM", "TO", "CC", "SUBJECT", "MESSAGE", "AUTHUSER", "AUTHPASS", "CONFIRM",
                             "TESSALYEMAIL", "EMAILFILE", "EXEPATH"});
  if (k == "WEBREPORTS") ReadAttributes(tok_, 1, {"SECTION", "DESCRIPTION"});
  if (k == "REPORT") ReadAttributes(tok_, 1, {"TITLE"});
}

void TViewParser::cmd_page(bool prescan) {
  for (const TViewAttr& a : ReadAttributes(tok_, 1, {"SIZE", "WIDTH", "HEIGHT", "ORIENTATION", "VALIGN"})) {
    const std::string v = to_upper(trim(a.value));
    if (a.name == "SIZE") {
      if (v == "LETTER" || v == "LEGAL" || v == "A4" || v == "A3" || v == "A5") paper_ = v;
      if (v == "CUSTOM") {
        paper_ = v;
        custom_width_ = 3;
        custom_height_ = 6;
      }
    } else if (a.name == "WIDTH") {
      custom_width_ = length(a.value);
    } else if (a.name == "HEIGHT") {
      custom_height_ = length(a.value);
    } else if (a.name == "ORIENTATION") {
      if (v == "PORTRAIT") landscape_ = false;
      if (v == "LANDSCAPE") landscape_ = true;
    }
  }
  if (!prescan) prepare_page();
}

void TViewParser::cmd_margin(bool prescan) {
  for (const TViewAttr& a : ReadAttributes(tok_, 1, {"LEFT", "RIGHT", "TOP", "BOTTOM"})) {
    const double v = length(a.value);
    if (a.name == "LEFT") margin_[0] = v;
    if (a.name == "RIGHT") margin_[1] = v;
    if (a.name == "TOP") margin_[2] = v;
    if (a.name == "BOTTOM") margin_[3] = v;
  }
  if (!prescan) prepare_page();
}

void TViewParser::cmd_font() {
  for (const TViewAttr& a : ReadAttributes(tok_, 1, {"NAME", "FACE", "SIZE", "COLOR", "CHARSET"}, {"SAVE", "RESTORE"})) {
    if (a.name == "NAME" || a.name == "FACE") {
      if (!trim(a.value).empty()) font_.name = std::string(trim(a.value));
    } else if (a.name == "SIZE") {
      const int size = ReadInteger(a.value);
      if (size > 0) font_.size = std::min(size, 1000);
    } else if (a.name == "COLOR") {
      font_.color = ParseColor(a.value);
    } else if (a.name == "CHARSET") {
      const std::string v = to_upper(a.value);
      if (v == "DEFAULT") font_.charset = 1;
      if (v == "ANSI") font_.charset = 0;
      if (v == "OEM") font_.charset = 255;
    } else if (a.name == "SAVE") {
      page_->SetFont(font_);
      page_->SaveFont();
    } else if (a.name == "RESTORE") {
      page_->RestoreFont();
      font_ = page_->Font();
    }
  }
  apply_font();
}

void TViewParser::cmd_style(const std::string& k) {
  const bool on = k[0] != '/';
  const char s = on ? k[0] : k[1];
  if (s == 'B') font_.bold = on;
  if (s == 'I') font_.italic = on;
  if (s == 'U') font_.underline = on;
  if (s == 'S') font_.strike_out = on;
  apply_font();
}

void TViewParser::cmd_var() {
  const std::string name = tok_.Token(2);
  const std::string& text = tok_.Token(0);
  std::string value;
  const std::size_t eq = text.find('=');
  if (eq == std::string::npos) {
    value = tok_.Token(4);
  } else {
    value = text.substr(eq + 1);
    const std::size_t q = value.find("'>");
    if (q != std::string::npos) {
      value.erase(q + 1);
    } else {
      value = std::string(trim(value));
      if (!value.empty() && value.back() == '>') value.pop_back();
    }
    if (!value.empty() && (value.back() == '\'' || value.back() == '"')) value.pop_back();
    if (!value.empty() && (value.front() == '\'' || value.front() == '"')) value.erase(0, 1);
  }
  vars_.Set(name, value);
}

void TViewParser::cmd_include() {
  const std::string name = tok_.Token(2);
  std::string section;
  for (const TViewAttr& a : ReadAttributes(tok_, 2, {"REPORT"})) section = to_upper(trim(a.value));
  if (trim(name).empty()) return;
  std::error_code ec;
  fs::path file = name;
  if (!fs::is_regular_file(file, ec)) file = ProgramDir / name;
  if (!fs::is_regular_file(file, ec)) return;
  const std::optional<fs::path> allowed = Allowed.Resolve(file);
  if (!allowed) return Refused("INCLUDE", file);
  file = *allowed;
  const std::optional<std::string> text = ReadAllowedFile(file, kMaxReportBytes);
  if (!text) return;
  std::optional<std::vector<std::string>> lines = split_lines(*text);
  if (!section.empty()) {
    std::vector<std::string> picked;
    bool inside = false;
    TViewTokens t;
    for (const std::string& line : *lines) {
      const std::string upper = to_upper(line);
      if (inside) {
        if (upper.find("/REPORT") != std::string::npos) break;
        picked.push_back(line);
      } else if (upper.find("REPORT") != std::string::npos) {
        t.Parse(line, decimal_point_);
        inside = t.Token(2) == section;
      }
    }
    lines = std::move(picked);
  }
  // A file that includes itself, directly or through others, is read once more only.
  if (std::find(include_stack_.begin(), include_stack_.end(), file) != include_stack_.end()) return;
  include_stack_.push_back(file);
  replay(*lines);
  include_stack_.pop_back();
  printed_ = false;
}

void TViewParser::cmd_initialize() {
  TInst_Init init{tok_.Token(2), {}};
  for (const TViewAttr& a : ReadAttributes(tok_, 2, {"VALUE"})) init.value = a.value;
  if (region_ == TViewRegion::Body) {
    vars_.Set(init.name, init.value);
    return;
  }
  inits_.push_back(std::move(init));
  stored_.push_back(Stored{Stored::Init, region_code(), inits_.size() - 1});
}

void TViewParser::cmd_check() {
  if (tok_.Token(2) != "FREESPACE") return;
  double need = -1;
  for (const TViewAttr& a : ReadAttributes(tok_, 2, {"LINES", "INCHES", "SIZE"})) {
    if (a.name == "LINES")
      need = length(a.value) * page_->LineHeight();
    else
      need = length(a.value);
  }
  if (need >= 0 && page_->SpaceLeft() <= need) new_page();
}

void TViewParser::cmd_clear() {
  for (const TViewAttr& a : ReadAttributes(tok_, 1, {"EVENT"})) {
    const std::string v = to_upper(trim(a.value));
    if (v == "AFTERNEWPAGE" || v == "ALL") events_.clear();
  }
}

void TViewParser::cmd_br() {
  switch (region_) {
    case TViewRegion::Header:
      header_.accumulated += page_->LineHeight();
      break;
    case TViewRegion::Footer:
      if (!footer_lines_.empty() && !footer_lines_.back().line_break)
        footer_lines_.back().line_break = true;
      else
        footer_lines_.push_back(FooterLine{"", font_, kAlignLeft, true});
      break;
    default:
      page_->NextLine();
  }
}

}  // namespace tessaly::report
