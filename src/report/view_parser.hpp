#pragma once
// TViewParser: reads a report file (text lines with layout commands between "<" and
// ">") and lays it out through its page object into a PDF document. It reads the
// lines, keeps the page settings and the text flow, and hands each other tag to the
// part that owns it: columns, header and footer, groups/bands/events, drawn objects.

#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/allowed_folders.hpp"
#include "report/pdf_print_object.hpp"
#include "report/view_bands.hpp"
#include "report/view_columns.hpp"
#include "report/view_context.hpp"
#include "report/view_objects.hpp"
#include "report/view_regions.hpp"
#include "report/view_text.hpp"
#include "common/text_charset.hpp"
#include "report/view_tokens.hpp"

namespace tessaly::report {

using TNotifyLinea = std::function<void(int Porcent)>;
using TEscLinea = std::function<std::string(const std::string& Linea)>;

class TViewParser {
 public:
  /** pdf_fonts and compress: the PDFfonts and PDFcompress settings. */
  explicit TViewParser(int pdf_fonts = 0, bool compress = false);
  ~TViewParser();
  TViewParser(const TViewParser&) = delete;
  TViewParser& operator=(const TViewParser&) = delete;

  // Set by the caller before processing.
  std::filesystem::path ReportFile;
  std::filesystem::path ProgramDir;
  bool AutoDelete = false;
  bool Logging = false;
  std::filesystem::path LogFile;
  /** Where INCLUDE and IMG may read files; none by default. */
  TAllowedFolders Allowed;

  TNotifyLinea OnProcesaLinea;
  TEscLinea OnEscLinea;
  /** Raised with every text segment printed, as it goes to the page (tests, fuzzing). */
  std::function<void(const std::string& text)> OnTextOut;

  TPDFPrintObject& Page() noexcept { return *page_; }
  /** The month and weekday names $DATE and $TIME print (English until set). */
  void SetDateNames(TDateNames names) { ctx_.date_names = std::move(names); }
  /** Appends a line to the log file when logging is on. */
  void Log(std::string_view message);
  /** Logs, with or without logging on, that a command named a file outside the
   *  allowed folders. */
  void Refused(std::string_view command, const std::filesystem::path& file);

  /** Reads the report file (line by line, never whole) and runs its passes; nothing
   *  happens when it is missing. */
  void Process();
  /** Processes report text given in memory (the lines of a file), read as a report
   *  file is read. */
  void ProcessText(std::string_view text);
  /** Ends the last page and writes the document. */
  void Finish();

  // Read by tests and the program.
  TViewVariables& Variables() noexcept { return vars_; }
  double Units() const noexcept { return ctx_.units; }
  double MarginLeft() const noexcept { return ctx_.margin[0]; }
  double MarginTop() const noexcept { return ctx_.margin[2]; }
  TViewRegion Region() const noexcept { return ctx_.region; }

  /** Most report lines replayed inside one another (bands, events, groups, includes). */
  static constexpr int kMaxNesting = 16;

 private:
  enum class Collect { None, Group, Band, Event, Memo };

  void AppendLog(std::string_view message);
  /** Logs, with or without /LOG, a tag or attribute the language does not know, with
   *  the line it is on: otherwise only a missing effect would tell the author. */
  void WarnUnknown(const std::string& what);
  /** Most distinct warnings a run logs. */
  static constexpr std::size_t kMaxWarnings = 1000;

  // ---- lines (view_parser.cpp) ---------------------------------------------
  void SetDefaults();
  void BeginPasses(const std::vector<std::string>& head, std::size_t count);
  void Prescan(const std::vector<std::string>& lines, std::size_t count);
  void LoadDefaultsFile();
  /** The encoding of a whole file given as its lines: detected, unless a SET CHARSET
   *  among its first lines says it. */
  TextCharset CharsetOfFile(const std::vector<std::string>& lines) const;
  /** Lines as they stand in a file, each decoded as reading_ says when it comes. */
  void ProcessLines(const std::vector<std::string>& lines, bool main_pass);
  void ProcessLine(std::string line);
  void LayoutLine(std::string_view line);
  std::size_t PrintSegment(std::string_view rest);
  void PrintSegmentAll(std::string_view rest);
  void ExecuteCommand();
  void Replay(const std::vector<std::string>& lines);
  /** A new page, except inside the page handlers, which must not start one. */
  void NewPage();
  /** Runs the band of that name when there is one (a PRINT of a band's name). */
  bool RunBandNamed(std::string_view name);

  // ---- page and text commands (view_parser.cpp) ----------------------------------
  void CmdPage(bool prescan);
  void CmdMargin(bool prescan);
  void CmdFont();
  void CmdStyle(const std::string& keyword);
  void CmdVar();
  void CmdInclude();
  void CmdCheck();
  void CmdClear();
  void CmdBr();

  // ---- layout (view_layout.cpp) ------------------------------------------------
  void PreparePage();
  void RecomputeBody();
  void TextOut(const std::string& text);
  void EndOfLine();
  void EnterBody();
  void BeforeNewPage();
  void AfterNewPage();
  void CmdSet();

  std::unique_ptr<TPDFPrintObject> page_;
  TViewTokens tok_;
  TViewVariables vars_;
  TViewContext ctx_;
  TViewRegions regions_;
  TViewColumns columns_;
  TViewBands bands_;
  TViewObjects objects_;

  // page
  std::string paper_ = "LETTER";
  bool landscape_ = false;
  double custom_width_ = -1, custom_height_ = -1;
  bool prepared_ = false;
  double detail_top_ = 0, detail_bottom_ = 0;
  std::string page_title_;

  // text flow
  double pending_width_ = 0;
  int pending_align_ = kAlignLeft;
  bool pending_w_ = false;
  Collect collect_ = Collect::None;
  bool printed_ = false;
  bool empty_line_ = false;
  int nesting_ = 0;
  // warnings: the line being read (of the report, or of TESSVIEW.DEF)
  std::size_t line_number_ = 0;
  bool reading_defaults_ = false;
  std::set<std::string> warned_;
  bool in_page_handler_ = false;
  std::vector<std::filesystem::path> include_stack_;
  bool in_main_pass_ = false;
  // How the lines of the file being read are decoded into the UTF-8 every later step
  // works with. Detection decides it for each file (TCharsetDetector), unless the
  // file says it with SET CHARSET=UTF-8 or SET CHARSET=WINDOWS-1252, which wins: among
  // the first 21 lines, which are read ahead like PAGE and MARGIN, it decides the
  // whole file; further down, the lines after it. Detection cannot be sure of a
  // Windows-1252 file whose accented letters happen to pair up as UTF-8 does (such as
  // "Ã©"), nor of a UTF-8 file cut inside a character; the command settles both.
  // Unrelated to FONT CHARSET, the character set of a system font.
  TextCharset reading_ = TextCharset::Windows1252;
};

}  // namespace tessaly::report
