#pragma once
// TViewContext: what the parts of the report parser share — the page object, the tag
// being read, the variables, the settings every command reads (units, font, margins,
// alignment, region), the expansion of $ functions and %NAME% variables in text, and
// the few steps only the parser can take (a new page, the body limits, replaying
// lines, logging).

#include <ctime>
#include <array>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "report/pdf_print_object.hpp"
#include "report/view_text.hpp"
#include "report/view_tokens.hpp"

namespace tessaly::report {

/** Where the report is: before the body, in the header, in the footer, in the body.
 *  Stored objects record 0 (body or none), 1 (header) or 2 (footer). */
enum class TViewRegion { None, Header, Footer, Body };

/** The steps a part asks of whoever runs it; each may be left empty (nothing happens). */
/** The local time now, as the report's date and time fields print it. */
std::tm LocalNow();

struct ViewHooks {
  /** $PAGE(text) met in text: the page number line, placed by the region. */
  std::function<void(const std::string& text)> page_number;
  std::function<void()> new_page;
  std::function<void()> recompute_body;
  std::function<void(const std::vector<std::string>& lines)> replay;
  /** Runs the band of that name; false when there is none. */
  std::function<bool(std::string_view name)> run_band;
  /** Applies the FONT tag now in the tokens. */
  std::function<void()> font_command;
  std::function<void(std::string_view message)> log;
  std::function<void(std::string_view command, const std::filesystem::path& file)> refused;
};

class TViewContext {
 public:
  TViewContext(TPDFPrintObject& page_object, TViewTokens& tokens, TViewVariables& variables) noexcept
      : page(page_object), tok(tokens), vars(variables) {}
  TViewContext(const TViewContext&) = delete;
  TViewContext& operator=(const TViewContext&) = delete;

  TPDFPrintObject& page;
  TViewTokens& tok;
  TViewVariables& vars;
  ViewHooks hooks;

  double units = 1;  // divisor: 1 inches, 2.54 centimetres, 25.4 millimetres
  bool autoline = true;
  bool margin_txt = true, margin_obj = true;
  bool oem_chars = false, oem_exp = false;
  char decimal_point = '.';
  std::string thousand_separator = ",";  // one character: a no-break space is two bytes
  /** The names $DATE and $TIME print, in the language of the Language setting. */
  TDateNames date_names = EnglishDateNames();
  TRpFontDesc font;
  bool center = false, right = false;
  std::array<double, 4> margin{0.5, 0.5, 0.5, 0.5};  // left, right, top, bottom
  double page_width = 8.5, page_height = 11;
  TViewRegion region = TViewRegion::None;
  /** Heights the header and the footer keep on every page, fixed at their closing tag. */
  double header_height = 0, footer_height = 0;
  /** The number the first page gets (SET PAGE START). */
  int page_start = 1;
  /** Text segments printed so far: a band learns from it whether it printed. */
  long long segments_printed = 0;

  /** A length of the report in inches. */
  double Length(std::string_view value) const { return ReadNumber(value) / units; }
  /** Where text starts, inches from the page edge (SET MARGIN-TXT). */
  double TextMargin() const { return margin_txt ? page.LeftLimit() / 1440.0 : 0; }
  /** What object lefts are measured from (SET MARGIN-OBJ). */
  double ObjectMargin() const { return margin_obj ? margin[0] : 0; }
  double FooterTop() const { return page_height - margin[3] - footer_height; }
  /** 0 for the body or none, 1 for the header, 2 for the footer. */
  int RegionCode() const noexcept;
  std::string Oem(std::string text) const;
  void ApplyFont() { page.SetFont(font); }
  /** text cut at its end until it fits width inches in the current font. */
  std::string FitWidth(std::string text, double width);

  /** Replaces $DATE(picture), $TIME(picture), $PAGE, $PAGE(text) and $PDFFILE, then
   *  the %NAME% variables. */
  std::string Expand(std::string text);
  void NewPage() const {
    if (hooks.new_page) hooks.new_page();
  }
  void RecomputeBody() const {
    if (hooks.recompute_body) hooks.recompute_body();
  }
  void Replay(const std::vector<std::string>& lines) const {
    if (hooks.replay) hooks.replay(lines);
  }
  void Log(std::string_view message) const {
    if (hooks.log) hooks.log(message);
  }
};

}  // namespace tessaly::report
