/*
 * Drives a report from its text to the PDF page object it owns. The constructor links the context,
 * regions, columns, bands and objects helpers back to the parser through hooks. Process and
 * ProcessText detect the text encoding, then BeginPasses applies defaults, a prescan of the first
 * lines for PAGE, MARGIN and SET, and the TESSVIEW.DEF file. Every line then goes through
 * ProcessLine, which feeds an open GROUP, BAND, EVENT or MEMO, or lays the line out as text and
 * commands. reading_, nesting_, line_number_ and collect_ are shared across these paths; Finish
 * closes whatever is open and finishes the page.
 */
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
// Number of leading lines searched for page setup and a SET CHARSET.
constexpr int kPrescanLines = 21;

}  // namespace

TViewParser::TViewParser(int pdf_fonts, bool compress)
    : page_(std::make_unique<TPDFPrintObject>(pdf_fonts, compress)),
      ctx_(*page_, tok_, vars_),
      regions_(ctx_),
      columns_(ctx_),
      bands_(ctx_),
      objects_(ctx_) {
  // The hooks let the helpers start pages, rerun lines, run bands, change fonts and log through
  // the parser.
  ViewHooks& hooks = ctx_.hooks;
  hooks.page_number = [this](const std::string& text) { regions_.RegisterPageNumber(text); };
  hooks.new_page = [this] { NewPage(); };
  hooks.recompute_body = [this] { RecomputeBody(); };
  hooks.replay = [this](const std::vector<std::string>& lines) { Replay(lines); };
  hooks.run_band = [this](std::string_view name) { return RunBandNamed(name); };
  hooks.font_command = [this] { CmdFont(); };
  hooks.log = [this](std::string_view message) { Log(message); };
  hooks.refused = [this](std::string_view command, const fs::path& file) { Refused(command, file); };
  // Each attribute a tag does not know becomes a warning naming the whole tag.
  tok_.OnUnknownAttribute = [this](const std::string& token) {
    WarnUnknown("unknown attribute " + token + " in " + std::string(tok_.TagText()) + ", ignored");
  };
  // The page object calls back into the parser around every page break.
  page_->before_new_page = [this] { BeforeNewPage(); };
  page_->after_new_page = [this] { AfterNewPage(); };
  SetDefaults();
}

// The page object is destroyed between the two log lines, and no exception leaves the destructor.
TViewParser::~TViewParser() {
  try {
    Log("Termino impresion, inicia borrado de objetos");
    page_.reset();
    Log("Termino de liberar objetos ");
  } catch (...) {
  }
}

void TViewParser::Log(std::string_view message) {
  // Ordinary messages are written only while Logging is on.
  if (!Logging) return;
  AppendLog(message);
}

void TViewParser::Refused(std::string_view command, const fs::path& file) {
  // Written with or without /LOG: whoever runs the server must learn of it.
  AppendLog(std::string(command) + " " + file.string() + " refused: outside the allowed folders");
}

void TViewParser::WarnUnknown(const std::string& what) {
  // Only the passes that read every line warn: the prescan reads its tags again later.
  if (!in_main_pass_ && !reading_defaults_) return;
  std::string where = reading_defaults_ ? "TESSVIEW.DEF line " : "line ";
  where += std::to_string(line_number_);
  // A band or an event runs again and again: its tags warn once, at the first run.
  const bool replayed = nesting_ > 0;
  if (replayed) where += " (a line it runs: band, event, group or include)";
  // Replayed lines are keyed by message alone, others by place and message. The same unknown
  // attribute on two report lines warns twice, but inside a band run ten times it warns once. The
  // total is capped at kMaxWarnings.
  if (warned_.size() >= kMaxWarnings || !warned_.insert(replayed ? what : where + what).second) return;
  AppendLog("Warning: " + where + ": " + what);
}

void TViewParser::AppendLog(std::string_view message) {
  // Without a log file nothing is written.
  if (LogFile.empty()) return;
  const std::tm t = LocalNow();
  std::string line = FormatDateTime("dd/mm/yyyy hh:nn:ss", t);
  line += ' ';
  line += message;
  line += "\r\n";
  try {
    // A failing write is dropped so the report goes on.
    AppendToLog(LogFile, line);
  } catch (const std::system_error&) {
    // A log that cannot be written stops no report.
  }
}

// ---------------------------------------------------------------------------
// Passes

void TViewParser::SetDefaults() {
  ctx_.units = 1;
  ctx_.autoline = true;
  ctx_.margin_txt = ctx_.margin_obj = true;
  ctx_.oem_chars = ctx_.oem_exp = false;
  // The thousands separator is the other mark: one byte, whatever the locale groups with.
  ctx_.decimal_point = DecimalSeparator();
  // A comma decimal mark gives a dot separator; any other mark gives a comma.
  ctx_.thousand_separator = ctx_.decimal_point == ',' ? "." : ",";
  ctx_.font = TRpFontDesc{};
  pending_w_ = false;
  ctx_.region = TViewRegion::None;
  collect_ = Collect::None;
}

void TViewParser::Process() {
  std::error_code ec;
  // A missing report produces nothing here; Finish still writes the page.
  if (!fs::is_regular_file(ReportFile, ec)) return;
  // The report is read twice, never held whole: once for its first lines and its
  // length, once line by line for the main pass.
  std::vector<std::string> head;
  std::size_t count = 0;
  TCharsetDetector detector;
  {
    LineReader reader(ReportFile);
    if (!reader.IsOpen()) return;
    std::string line;
    while (reader.Next(line)) {
      // Only the first lines are kept for the prescan, but every line feeds the charset detector
      // and the count.
      if (head.size() <= kPrescanLines) head.push_back(line);
      detector.Add(line);
      ++count;
    }
  }
  reading_ = detector.Result();
  BeginPasses(head, count);
  LineReader reader(ReportFile);
  std::string line;
  std::size_t i = 0;
  const bool ascii = detector.Ascii();  // the common case: nothing to decode, nothing to scan
  while (reader.Next(line)) {
    // Only lines with bytes above 127 are converted from the detected encoding.
    if (!ascii && HasHighBytes(line)) line = ToUtf8(line, reading_);
    if (OnEscLinea) line = OnEscLinea(line);
    ProcessLine(line);
    ++i;
    if (OnProcesaLinea && count > 0) OnProcesaLinea(static_cast<int>(std::min(i, count) * 100 / count));
  }
}

void TViewParser::ProcessText(std::string_view text) {
  // Unlike Process, the whole text is held and decoded once the charset is known.
  const std::vector<std::string> lines = SplitLines(text);
  TCharsetDetector detector;
  for (const std::string& line : lines) detector.Add(line);
  reading_ = detector.Result();
  BeginPasses(lines, lines.size());
  ProcessLines(lines, true);
}

void TViewParser::BeginPasses(const std::vector<std::string>& head, std::size_t count) {
  Log("Inicia Procesa_Archivo ...");
  SetDefaults();
  Log("Paso Carga_Defaults");
  // The page is started before the prescan so PAGE and MARGIN there can set it up.
  if (!page_->File().Begun()) page_->Start();
  Prescan(head, count);
  line_number_ = 0;
  // While the defaults file runs, warnings cite its own line numbers.
  reading_defaults_ = true;
  LoadDefaultsFile();
  reading_defaults_ = false;
  Log("Paso Prepara_Pagina");
  in_main_pass_ = true;
  line_number_ = 0;
  // A report without PAGE or MARGIN still gets the default page, instead of a body of
  // no height that would give every line a page of its own.
  if (!prepared_) PreparePage();
}

void TViewParser::Finish() {
  try {
    // A group or memo left open at the end still reaches the page.
    if (collect_ == Collect::Group) collect_ = Collect::None, bands_.EndGroup();
    if (collect_ == Collect::Memo) collect_ = Collect::None, objects_.EndMemo();
  } catch (const std::exception& e) {
    Log(std::string("Error: ") + e.what());
  }
  collect_ = Collect::None;
  // Starting here if needed means an empty or missing report still yields a page file.
  if (!page_->File().Begun()) page_->Start();
  page_->Finish();
}

void TViewParser::Prescan(const std::vector<std::string>& lines, std::size_t count) {
  // The first 21 lines, and only lines before the last one.
  const int n = static_cast<int>(std::min<std::size_t>({static_cast<std::size_t>(kPrescanLines), lines.size(),
                                                        count > 0 ? count - 1 : 0}));
  for (int i = 0; i < n; ++i) {
    const std::string line = ToUtf8(lines[static_cast<std::size_t>(i)], reading_);
    // Only lines opening with a command and holding a '>' are parsed.
    if (!StartsWithCommandLt(line) || line.find('>') == std::string::npos) continue;
    tok_.Parse(line, ctx_.decimal_point);
    const std::string& k = tok_.Token(1);
    try {
      // PAGE and MARGIN only record values here; the page is prepared once, after the defaults
      // file.
      if (k == "PAGE")
        CmdPage(true);
      else if (k == "MARGIN")
        CmdMargin(true);
      else if (k == "SET")
        CmdSet();
    } catch (const std::exception& e) {
      Log(std::string("Error: ") + e.what());
    }
  }
}

void TViewParser::LoadDefaultsFile() {
  // Without a program directory there is no defaults file to find.
  if (ProgramDir.empty()) return;
  // The name is matched without regard to case.
  std::optional<fs::path> def = FindFileNocase(ProgramDir, "TESSVIEW.DEF");
  if (!def) return;
  std::optional<std::vector<std::string>> lines = ReadLines(*def, kMaxReportBytes);
  if (!lines) return;
  // The defaults file is read in its own encoding; the report's is kept for the report.
  const TextCharset report = reading_;
  reading_ = CharsetOfFile(*lines);
  // The defaults file is not a main pass: no line hook and no progress.
  ProcessLines(*lines, false);
  reading_ = report;
}

TextCharset TViewParser::CharsetOfFile(const std::vector<std::string>& lines) const {
  // The detected encoding is overridden by a SET CHARSET in the first lines, and the last one
  // found wins.
  TCharsetDetector detector;
  for (const std::string& line : lines) detector.Add(line);
  TextCharset charset = detector.Result();
  TViewTokens t;
  const std::size_t head = std::min<std::size_t>(lines.size(), kPrescanLines);
  for (std::size_t i = 0; i < head; ++i) {
    const std::string& line = lines[i];
    // The cheap text test skips parsing lines that cannot name a charset.
    if (!StartsWithCommandLt(line) || Ifind(line, "CHARSET") == std::string::npos) continue;
    t.Parse(line, ctx_.decimal_point);
    if (t.Token(1) != "SET") continue;
    for (const TViewAttr& a : ReadAttributes(t, 1, {"CHARSET"}))
      if (std::optional<TextCharset> named = CharsetNamed(a.value)) charset = *named;
  }
  return charset;
}

void TViewParser::ProcessLines(const std::vector<std::string>& lines, bool main_pass) {
  const std::size_t count = lines.size();
  for (std::size_t i = 0; i < count; ++i) {
    std::string line = ToUtf8(lines[i], reading_);
    if (main_pass && OnEscLinea) line = OnEscLinea(line);
    ProcessLine(std::move(line));
    // count is positive whenever the loop body runs, so the division is sound; the last line
    // reports 100.
    if (main_pass && OnProcesaLinea) OnProcesaLinea(static_cast<int>((i + 1) * 100 / count));
  }
}

void TViewParser::Replay(const std::vector<std::string>& lines) {
  // A band that prints itself, a band that includes a file: the depth is bounded.
  if (nesting_ >= kMaxNesting) return;
  ++nesting_;
  // The lines were decoded when read; a SET CHARSET among them must not change how
  // the rest of the file being read is decoded.
  const TextCharset reading = reading_;
  const std::vector<std::string> copy = lines;  // a replayed line may change the list
  for (const std::string& line : copy) ProcessLine(line);
  reading_ = reading;
  --nesting_;
}

void TViewParser::NewPage() {
  // A NEWPAGE raised while a page handler runs is ignored, so a header or footer cannot start
  // pages inside a page break.
  if (!in_page_handler_) page_->NewPage();
}

void TViewParser::ProcessLine(std::string line) {
  // Only top-level lines are counted, so warnings from replayed lines cite the line that started
  // them.
  if (nesting_ == 0) ++line_number_;
  // A line starting with '#' is a comment, counted but never laid out or logged.
  if (!line.empty() && line[0] == '#') return;
  Log("Procesa linea: " + line);
  try {
    switch (collect_) {
      case Collect::Group:
        // The closing tag is found anywhere in the line, in any case, and the rest of that line is
        // dropped; the same holds for /BAND, /EVENT and /MEMO.
        if (ToUpper(line).find("/GROUP") != std::string::npos) {
          collect_ = Collect::None;
          bands_.EndGroup();
        } else {
          // Group lines go in with the current last column and auto-skip setting.
          bands_.GroupLine(line, columns_.LastColumn(), columns_.AutoSkip());
        }
        return;
      case Collect::Band:
        if (ToUpper(line).find("/BAND") != std::string::npos)
          collect_ = Collect::None;
        else
          bands_.BandLine(line);
        return;
      case Collect::Event:
        if (ToUpper(line).find("/EVENT") != std::string::npos)
          collect_ = Collect::None;
        else
          bands_.EventLine(line);
        return;
      case Collect::Memo: {
        const std::string upper = ToUpper(line);
        if (upper.find("/MEMO") != std::string::npos) {
          collect_ = Collect::None;
          return objects_.EndMemo();
        }
        // An <EOL> tag cuts the memo line there; the first one found wins.
        for (std::size_t lt = FindCommandLt(upper); lt != std::string::npos; lt = FindCommandLt(upper, lt + 1)) {
          if (upper.compare(lt, 5, "<EOL>") == 0) {
            line.erase(lt);
            break;
          }
        }
        // Doubled '<' in memo text becomes a single one.
        objects_.MemoText(UnescapeLt(line));
        return;
      }
      case Collect::None:
        break;
    }
    LayoutLine(line);
  } catch (const std::exception& e) {
    // The parser of a report never stops on one line.
    Log(std::string("Error: ") + e.what());
  }
}

void TViewParser::LayoutLine(std::string_view line) {
  // Each line starts as not yet printed; what is printed and whether it was blank decide what
  // EndOfLine does.
  printed_ = false;
  empty_line_ = Trim(line).empty();
  if (!empty_line_) {
    std::size_t pos = 0;
    // The loop alternates text segments and commands, and stops once a command opens a collection,
    // dropping the rest of the line.
    while (pos < line.size() && collect_ == Collect::None) {
      std::string_view rest = line.substr(pos);
      if (StartsWithCommandLt(rest) && rest.find('>', 1) != std::string_view::npos) {
        tok_.Parse(rest, ctx_.decimal_point);
        // A '<' that does not parse as a command prints the rest of the line as text, with a
        // warning when it looks like a tag.
        if (tok_.Count() < 1 || !tok_.IsCommand()) {
          if (const char c = tok_.Token(1).empty() ? '\0' : tok_.Token(1)[0]; (c >= 'A' && c <= 'Z') || c == '/')
            WarnUnknown("unknown command " + std::string(tok_.TagText()) + ", printed as text");
          PrintSegmentAll(rest);
          break;
        }
        // The position just past the tag's '>', held within the line.
        const std::size_t end = std::min(tok_.End() + 1, rest.size());
        if (tok_.Token(1) == "COL") {
          const int n = ReadInteger(tok_.Token(2));
          pos += end;
          // COL n hands the text after the tag to column n, which returns how much it used. An n
          // outside 1..kMaxColumns leaves that text as an ordinary segment.
          if (n >= 1 && n <= TViewColumns::kMaxColumns) pos += columns_.Cell(n, line.substr(pos));
          continue;
        }
        ExecuteCommand();
        pos += end;
      } else {
        pos += PrintSegment(rest);
      }
    }
  }
  // Runs for blank lines too, and for lines that opened a collection.
  EndOfLine();
}

std::size_t TViewParser::PrintSegment(std::string_view rest) {
  std::size_t len = rest.size();
  // "<<" is a "<" of the text: it neither starts a command nor ends the segment.
  if (!StartsWithCommandLt(rest)) {
    const std::size_t lt = FindCommandLt(rest);
    const std::size_t gt = rest.find('>');
    // The segment stops at the next command '<' only when no '>' comes before it; otherwise the
    // rest of the line is one segment.
    if (lt != std::string_view::npos && (gt == std::string_view::npos || lt < gt)) len = lt;
  }
  TextOut(ctx_.Oem(ctx_.Expand(UnescapeLt(rest.substr(0, len)))));
  // The caller advances by the raw length, before unescaping and expansion.
  return len;
}

void TViewParser::PrintSegmentAll(std::string_view rest) { TextOut(ctx_.Oem(ctx_.Expand(UnescapeLt(rest)))); }

// ---------------------------------------------------------------------------
// Commands

void TViewParser::ExecuteCommand() {
  const std::string k = tok_.Token(1);
  // These take nothing: whatever follows the keyword went unread, and the log says so.
  static constexpr std::string_view kBare[] = {
      "/HEADER", "/HEAD",  "/FOOTER", "/FOOT", "DETAIL", "BODY", "CENTER", "/CENTER", "RIGHT",  "/RIGHT",
      "BR",      "ENDDEF", "CLEARCOL", "CLEARTABS", "NOCOL", "/NOCOL", "NOTAB", "/NOTAB", "B", "/B",
      "I",       "/I",     "U",       "/U",    "S",      "/S",   "NEWPAGE", "/CHART", "/BAND", "/EVENT",
      "/GROUP",  "/MEMO"};
  // A tag that takes no attributes but has extra tokens runs an empty attribute read, so each
  // extra is reported as unknown.
  if (tok_.Count() > 1 && std::find(std::begin(kBare), std::end(kBare), k) != std::end(kBare))
    ReadAttributes(tok_, 1, {});
  // Before the main pass, PAGE and MARGIN only record; in it they prepare the page again.
  if (k == "PAGE") return CmdPage(!in_main_pass_);
  if (k == "MARGIN") return CmdMargin(!in_main_pass_);
  if (k == "HEADER" || k == "HEAD") return regions_.Open(TViewRegion::Header);
  if (k == "FOOTER" || k == "FOOT") return regions_.Open(TViewRegion::Footer);
  if (k == "/HEADER" || k == "/HEAD") return regions_.CloseHeader();
  if (k == "/FOOTER" || k == "/FOOT") return regions_.CloseFooter();
  if (k == "DETAIL" || k == "BODY") return EnterBody();
  if (k == "FONT") return CmdFont();
  if (k == "B" || k == "/B" || k == "I" || k == "/I" || k == "U" || k == "/U" || k == "S" || k == "/S")
    return CmdStyle(k);
  if (k == "CENTER") ctx_.center = true;
  if (k == "/CENTER") ctx_.center = false;
  if (k == "RIGHT") ctx_.right = true;
  if (k == "/RIGHT") ctx_.right = false;
  if (k == "BR") return CmdBr();
  if (k == "DEFCOL" || k == "DEFINECOL" || k == "TAB") return columns_.Define();
  if (k == "CLEARCOL" || k == "CLEARTABS") return columns_.Clear();
  if (k == "ENDDEF") columns_.EndDefinitions();
  if (k == "NOCOL" || k == "NOTAB") columns_.Suspend();
  if (k == "/NOCOL" || k == "/NOTAB") columns_.Resume();
  // The collection mode is set after the Begin call, so the following lines go to the group, band,
  // event or memo.
  if (k == "GROUP") return bands_.BeginGroup(), void(collect_ = Collect::Group);
  if (k == "BAND") return bands_.BeginBand(), void(collect_ = Collect::Band);
  if (k == "EVENT") return bands_.BeginEvent(), void(collect_ = Collect::Event);
  if (k == "MEMO") return objects_.BeginMemo(), void(collect_ = Collect::Memo);
  if (k == "CHART") return objects_.Chart();
  if (k == "/CHART") return objects_.EndChart();
  if (k == "VAR") return CmdVar();
  if (k == "INITIALIZE") return objects_.Initialize();
  if (k == "SET") return CmdSet();
  if (k == "INCLUDE") return CmdInclude();
  if (k == "CLEAR") return CmdClear();
  if (k == "CHECK") return CmdCheck();
  if (k == "NEWPAGE") return NewPage();
  if (k == "PRINT") return objects_.Print();
  if (k == "DRAW") return objects_.Draw();
  if (k == "IMG") return objects_.Image(ProgramDir, Allowed);
  if (k == "BARCODE") return objects_.Barcode();
  if (k == "QRCODE") return objects_.QrCode();
  if (k == "WATERMARK") return objects_.Watermark();
  // BUTTON, EMAIL and WEBREPORTS only read their attributes, so known ones raise no warning;
  // nothing else is done with them.
  if (k == "BUTTON") ReadAttributes(tok_, 1, {"COMMAND", "FORMAT", "ICON", "TITLE"});
  if (k == "EMAIL")
    ReadAttributes(tok_, 1, {"FROM", "TO", "CC", "SUBJECT", "MESSAGE", "AUTHUSER", "AUTHPASS", "CONFIRM",
                             "TESSALYEMAIL", "EMAILFILE", "EXEPATH"});
  if (k == "WEBREPORTS") ReadAttributes(tok_, 1, {"SECTION", "DESCRIPTION"});
  // <REPORT name> opens a section of an included file.
  if (k == "REPORT") ReadAttributes(tok_, tok_.Token(2) == "TITLE" ? 1 : 2, {"TITLE"});
}

bool TViewParser::RunBandNamed(std::string_view name) {
  const int band = bands_.FindBand(name);
  // false lets the PRINT that asked print its text instead.
  if (band < 0) return false;
  bands_.RunBand(band);
  return true;
}

void TViewParser::CmdPage(bool prescan) {
  for (const TViewAttr& a : ReadAttributes(tok_, 1, {"SIZE", "WIDTH", "HEIGHT", "ORIENTATION", "VALIGN"})) {
    const std::string v = ToUpper(Trim(a.value));
    if (a.name == "SIZE") {
      // An unknown SIZE is ignored.
      if (v == "LETTER" || v == "LEGAL" || v == "A4" || v == "A3" || v == "A5") paper_ = v;
      if (v == "CUSTOM") {
        paper_ = v;
        // CUSTOM starts at 3 by 6; WIDTH or HEIGHT after it in the tag override that, while ones
        // before it are lost.
        custom_width_ = 3;
        custom_height_ = 6;
      }
    } else if (a.name == "WIDTH") {
      custom_width_ = ctx_.Length(a.value);
    } else if (a.name == "HEIGHT") {
      custom_height_ = ctx_.Length(a.value);
    } else if (a.name == "ORIENTATION") {
      if (v == "PORTRAIT") landscape_ = false;
      if (v == "LANDSCAPE") landscape_ = true;
    }
  }
  // Page setup is redone at once in the main pass.
  if (!prescan) PreparePage();
}

void TViewParser::CmdMargin(bool prescan) {
  for (const TViewAttr& a : ReadAttributes(tok_, 1, {"LEFT", "RIGHT", "TOP", "BOTTOM"})) {
    const double v = ctx_.Length(a.value);
    // The margins are indexed 0 left, 1 right, 2 top, 3 bottom, the order the drawing code relies
    // on.
    if (a.name == "LEFT") ctx_.margin[0] = v;
    if (a.name == "RIGHT") ctx_.margin[1] = v;
    if (a.name == "TOP") ctx_.margin[2] = v;
    if (a.name == "BOTTOM") ctx_.margin[3] = v;
  }
  if (!prescan) PreparePage();
}

void TViewParser::CmdFont() {
  // Attributes apply in written order, so SAVE after SIZE saves the new size.
  for (const TViewAttr& a : ReadAttributes(tok_, 1, {"NAME", "FACE", "SIZE", "COLOR", "CHARSET"}, {"SAVE", "RESTORE"})) {
    if (a.name == "NAME" || a.name == "FACE") {
      if (!Trim(a.value).empty()) ctx_.font.name = std::string(Trim(a.value));
    } else if (a.name == "SIZE") {
      const int size = ReadInteger(a.value);
      // A size of 0 or less is ignored; larger ones are capped at 1000.
      if (size > 0) ctx_.font.size = std::min(size, 1000);
    } else if (a.name == "COLOR") {
      ctx_.font.color = ParseColor(a.value);
    } else if (a.name == "CHARSET") {
      const std::string v = ToUpper(a.value);
      // DEFAULT gives charset 1, ANSI 0 and OEM 255; other values leave it unchanged.
      if (v == "DEFAULT") ctx_.font.charset = 1;
      if (v == "ANSI") ctx_.font.charset = 0;
      if (v == "OEM") ctx_.font.charset = 255;
    } else if (a.name == "SAVE") {
      // SAVE pushes the context font onto the page's saved font, and RESTORE reads it back into
      // the context.
      page_->SetFont(ctx_.font);
      page_->SaveFont();
    } else if (a.name == "RESTORE") {
      page_->RestoreFont();
      ctx_.font = page_->Font();
    }
  }
  ctx_.ApplyFont();
}

void TViewParser::CmdStyle(const std::string& k) {
  // "/B" gives on false and letter 'B'; "B" gives on true and the same letter.
  const bool on = k[0] != '/';
  const char s = on ? k[0] : k[1];
  if (s == 'B') ctx_.font.bold = on;
  if (s == 'I') ctx_.font.italic = on;
  if (s == 'U') ctx_.font.underline = on;
  if (s == 'S') ctx_.font.strike_out = on;
  ctx_.ApplyFont();
}

void TViewParser::CmdVar() {
  const std::string name = tok_.Token(2);
  // The value comes from the raw tag text after the first '=', or from the fourth token when there
  // is none.
  const std::string& text = tok_.Token(0);
  std::string value;
  const std::size_t eq = text.find('=');
  if (eq == std::string::npos) {
    value = tok_.Token(4);
  } else {
    value = text.substr(eq + 1);
    const std::size_t q = value.find("'>");
    if (q != std::string::npos) {
      // <VAR X='abc'> leaves "'abc'>"; cutting after the quote gives "'abc'", and the quote trims
      // below give abc.
      value.erase(q + 1);
    } else {
      value = std::string(Trim(value));
      // <VAR X=5> leaves "5>", and dropping the '>' gives 5.
      if (!value.empty() && value.back() == '>') value.pop_back();
    }
    if (!value.empty() && (value.back() == '\'' || value.back() == '"')) value.pop_back();
    if (!value.empty() && (value.front() == '\'' || value.front() == '"')) value.erase(0, 1);
  }
  vars_.Set(name, value);
}

void TViewParser::CmdInclude() {
  const std::string name = tok_.Token(2);
  std::string section;
  // REPORT names the section to take from the file, compared in upper case.
  for (const TViewAttr& a : ReadAttributes(tok_, 2, {"REPORT"})) section = ToUpper(Trim(a.value));
  if (Trim(name).empty()) return;
  std::error_code ec;
  fs::path file = name;
  // The file is tried as given, then relative to the program directory, and must resolve inside
  // the allowed folders.
  if (!fs::is_regular_file(file, ec)) file = ProgramDir / name;
  if (!fs::is_regular_file(file, ec)) return;
  const std::optional<fs::path> allowed = Allowed.Resolve(file);
  if (!allowed) return Refused("INCLUDE", file);
  file = *allowed;
  const std::optional<std::string> text = ReadAllowedFile(file, kMaxReportBytes);
  if (!text) return;
  std::optional<std::vector<std::string>> lines = SplitLines(*text);
  // A section starts after the first line whose second token equals its name, among lines
  // containing REPORT, and ends at a line containing /REPORT.
  if (!section.empty()) {
    std::vector<std::string> picked;
    bool inside = false;
    TViewTokens t;
    for (const std::string& line : *lines) {
      const std::string upper = ToUpper(line);
      if (inside) {
        if (upper.find("/REPORT") != std::string::npos) break;
        picked.push_back(line);
      } else if (upper.find("REPORT") != std::string::npos) {
        t.Parse(line, ctx_.decimal_point);
        inside = t.Token(2) == section;
      }
    }
    lines = std::move(picked);
  }
  // A file that includes itself, directly or through others, is read once more only.
  if (std::find(include_stack_.begin(), include_stack_.end(), file) != include_stack_.end()) return;
  // Past the nesting limit the include is skipped.
  if (nesting_ >= kMaxNesting) return;
  // Read in its own encoding, whatever the including file's.
  const TextCharset including = reading_;
  reading_ = CharsetOfFile(*lines);
  include_stack_.push_back(file);
  ++nesting_;
  // Each line is decoded in the included file's own charset. The raised nesting keeps line_number_
  // at the INCLUDE line.
  for (const std::string& line : *lines) ProcessLine(ToUtf8(line, reading_));
  --nesting_;
  include_stack_.pop_back();
  reading_ = including;
  // The INCLUDE line itself counts as printing nothing.
  printed_ = false;
}

void TViewParser::CmdCheck() {
  // Only CHECK FREESPACE does anything.
  if (tok_.Token(2) != "FREESPACE") return;
  double need = -1;
  for (const TViewAttr& a : ReadAttributes(tok_, 2, {"LINES", "INCHES", "SIZE"})) {
    // LINES is multiplied by the line height: 3 lines at 0.2 need 0.6. INCHES and SIZE are
    // lengths, and the last attribute wins.
    if (a.name == "LINES")
      need = ctx_.Length(a.value) * page_->LineHeight();
    else
      need = ctx_.Length(a.value);
  }
  // Without an attribute the need stays -1 and no page is forced; equal space also starts a new
  // page.
  if (need >= 0 && page_->SpaceLeft() <= need) NewPage();
}

void TViewParser::CmdClear() {
  for (const TViewAttr& a : ReadAttributes(tok_, 1, {"EVENT"})) {
    const std::string v = ToUpper(Trim(a.value));
    // AFTERNEWPAGE and ALL both clear every event.
    if (v == "AFTERNEWPAGE" || v == "ALL") bands_.ClearEvents();
  }
}

void TViewParser::CmdBr() {
  // Inside a header or footer a BR breaks within the region; elsewhere it advances the page one
  // line.
  if (ctx_.region == TViewRegion::Header || ctx_.region == TViewRegion::Footer)
    regions_.Break();
  else
    page_->NextLine();
}

}  // namespace tessaly::report
