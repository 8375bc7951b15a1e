#pragma once
// The page object of the report generator: page state (limits, current position,
// page counter, output range), the text operations, memos, shapes, pictures,
// columns, header and footer, page numbers and the watermark. It draws through the
// canvas of the PDF document writer it owns. Positions are inches from the top-left
// corner of the page; the printable limits are twips.

#include <array>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "report/color.hpp"
#include "report/pdf_file.hpp"
#include "report/raster_image.hpp"

namespace tessaly::report {

/** A system font description as the report knows it. */
struct TRpFontDesc {
  std::string name = "Arial";
  double size = 10;
  TRpColor color = kBlack;
  bool bold = false;
  bool italic = false;
  bool underline = false;
  bool strike_out = false;
  int charset = 1;  // 0 ANSI, 1 default, 255 OEM
};

enum TRpAlignment : int { kAlignLeft = 0, kAlignCenter = 1, kAlignRight = 2 };

enum TRpPaper : int { kPaperLetter = 0, kPaperLegal, kPaperA4, kPaperA3, kPaperA5, kPaperCustom };

enum TRpWatermarkDirection : int {
  kWatermarkHorizontal = 0,
  kWatermarkVertical,
  kWatermarkBackward,
  kWatermarkForward,
};

/** The canvas font a report font is drawn with under a PDFfonts setting: with 0 only
 *  the standard fonts (Courier New as Courier, Times New Roman as Times); with 1
 *  TrueType fonts referenced by name; otherwise embedded
 *  TrueType fonts ("Arial" and "Helvetica" always stay Helvetica). */
TRpPDFFont MapFont(const TRpFontDesc& font, int pdf_fonts);

/** Splits memo text into the lines that fit width_twips as measure reports widths:
 *  tabs become two blanks, line ends break lines, a line breaks at its last blank
 *  (or, with none, before the character that does not fit); trailing blank lines
 *  are dropped. */
std::vector<std::string> BreakMemoLines(std::string_view text, int width_twips,
                                        const std::function<int(std::string_view)>& measure);

/** True when page n is in a page list: numbers separated by ",", ranges "a-b" or
 *  "a:b", "a-" open to the end; an empty list holds every page. */
bool PageListMatches(std::string_view list, int n);

/** A box drawn behind the header or the footer (inches). */
struct TRpRegionBox {
  bool on = false;
  int border = 0;  // pixels (1/96 inch)
  bool rounded = false;
  TRpColor background = kBlack;  // black: outline only
  TRpColor border_color = kBlack;
  double left = 0, top = 0, right = 0, bottom = 0;
};

class TPDFPrintObject {
 public:
  /** pdf_fonts and compress are the report generator's PDFfonts and PDFcompress. */
  explicit TPDFPrintObject(int pdf_fonts = 0, bool compress = false);
  TPDFPrintObject(const TPDFPrintObject&) = delete;
  TPDFPrintObject& operator=(const TPDFPrintObject&) = delete;

  // --- document --------------------------------------------------------------
  /** Paper and orientation; custom sizes in inches are used for kPaperCustom. */
  void SetPageSize(int paper, bool landscape, double custom_width = -1, double custom_height = -1);
  double PageWidth() const;
  double PageHeight() const;
  void SetFileName(std::string name) { file_.file_name = std::move(name); }
  /** First and last page to write (0 = no limit). */
  void SetOutputRange(int first, int last);
  /** Begins the document anew with the current page size; y returns to the body top. */
  void Start();
  /** Ends the last page (header, footer, page number, before-new-page) and writes the
   *  document. */
  void Finish();
  TRpPDFFile& File() noexcept { return file_; }

  // --- page state ------------------------------------------------------------
  void SetLimits(int left_twips, int right_twips);
  int LeftLimit() const noexcept { return left_limit_; }
  int RightLimit() const noexcept { return right_limit_; }
  void SetBodyLimits(double top, double bottom);
  double BodyTop() const noexcept { return body_top_; }
  double BodyBottom() const noexcept { return body_bottom_; }
  void SetY(double y) { y_ = y; }
  double GetY() const noexcept { return y_; }
  void SetX(double x) { x_ = x; }
  double GetX() const noexcept { return x_; }
  /** The width written on the current line since the last line advance (twips). */
  int Advance() const noexcept { return advance_; }
  /** Moves the writing position on the current line (twips from the text margin). */
  void SetAdvance(int twips) noexcept { advance_ = twips; }
  void PushY();
  void PopY();
  void SetAngle(int tenths) { angle_ = tenths; }
  int Angle() const noexcept { return angle_; }
  int PageCounter() const noexcept { return page_counter_; }
  int PagesStarted() const noexcept { return pages_started_; }
  /** True while the current page is written to the document. */
  bool Output() const noexcept { return output_; }
  void SetAutoPageBreak(bool on) { auto_break_ = on; }
  bool AutoPageBreak() const noexcept { return auto_break_; }

  /** Run at the end of each page (stored header and footer objects) and after each new
   *  page has begun (column titles, events); page breaking is off while they run. */
  std::function<void()> before_new_page;
  std::function<void()> after_new_page;

  // --- fonts and measuring ---------------------------------------------------
  void SetFont(const TRpFontDesc& font);
  const TRpFontDesc& Font() const noexcept { return font_; }
  void SaveFont();
  void RestoreFont();
  /** Width of text in the current font, inches. */
  double TextWidth(std::string_view text);
  int TextWidthTwips(std::string_view text);
  /** Cell height of "A" in the current font, inches. */
  double LineHeight();
  double SpaceLeft() const { return body_bottom_ - y_; }
  int LinesLeft();

  // --- text ------------------------------------------------------------------
  /** x: inches, -1 the current x, other negatives the left limit. y: inches, -1 after a
   *  line advance, -2 the current line. */
  void WriteText(std::string_view text, double y, double x);
  void WriteCentered(std::string_view text, double y);
  void WriteRight(std::string_view text, double y);
  void WriteInWidth(std::string_view text, int alignment, double width, double x);
  /** keepLine: y comes back afterwards; joinLines: line ends become blanks;
   *  checkSpace: a memo that does not fit in the space left starts on a new page. */
  void WriteMemo(std::string_view text, bool keepLine, bool joinLines, bool checkSpace, double y,
                 double right, double left);
  void NextLine();
  void NewPage();

  // --- shapes and pictures (inches; border in pixels of 1/96 inch) --------------
  void DrawLine(double x1, double y1, double x2, double y2, int border = 1, TRpColor color = kBlack);
  void DrawBox(double left, double top, double right, double bottom, int border = 1,
               TRpColor color = kBlack);
  void DrawFilledBox(double left, double top, double right, double bottom, int border,
                     TRpColor color, TRpColor background);
  void DrawRoundBox(double left, double top, double right, double bottom, double corner, int border,
                    TRpColor color, TRpColor background);
  /** Draws a picture stretched into the rectangle. cache_index is an image stored by an
   *  earlier call (-1: store this one); returns the index to pass next time, or -1
   *  when nothing was drawn (empty picture, page outside the output range). */
  int DrawPicture(const TRasterImage& bitmap, double height, double width, double top, double left,
                  int cache_index = -1);

  // --- columns (1..60, inches) ------------------------------------------------
  void SetColumn(int n, double width, double left);
  double ColumnLeft(int n) const;
  double ColumnRight(int n) const;
  void WriteColumn(int n, std::string_view text, int alignment);
  void WriteColumnBoxed(int border, TRpColor background, int alignment, int n, std::string_view text,
                        double bottom, double right, double top, double left);

  // --- header, footer, page numbers, watermark -------------------------------
  /** Entries 1..20; others are ignored. */
  void SetHeaderEntry(int n, std::string text, const TRpFontDesc& font, int alignment, double y);
  void SetFooterEntry(int n, std::string text, const TRpFontDesc& font, int alignment, double y);
  void ClearHeader();
  void ClearFooter();
  void SetHeaderBox(const TRpRegionBox& box) { header_box_ = box; }
  void SetFooterBox(const TRpRegionBox& box) { footer_box_ = box; }
  /** format holds "%2d" (or "%d") where the page counter goes. */
  void SetPageNumberLine(std::string format, int alignment, const TRpFontDesc& font, double y, double x);
  void SetWatermark(std::string text, int direction, std::string pages, bool allPages, int transparency,
                    const TRpFontDesc& font);
  /** Draws the watermark on the current page when it applies to it. */
  void DrawWatermark();
  /** The page-number text for a page counter value. */
  std::string PageNumberText(int page) const;

 private:
  struct Entry {
    std::string text;
    TRpFontDesc font;
    int alignment = kAlignLeft;
    double y = 0;
    bool used = false;
  };
  struct Column {
    double left = 0;
    double width = 0;
  };

  static int Twips(double inches);
  bool InRange(int page) const;
  /** Resolves y as WriteText does (-1 advance, -2 current line with page check). */
  void ResolveY(double y);
  void WriteAt(std::string_view text, int x_twips);
  void DrawText(std::string_view text, int x_twips, double y, int rotation = 0);
  void DrawRegion(const std::array<Entry, 20>& entries, const TRpRegionBox& box);
  void DrawPageNumber();
  /** The end of a page: counter, header, footer, page number, the before-new-page event. */
  void EndPage();
  void RunHandler(const std::function<void()>& handler);

  TRpPDFFile file_;
  int pdf_fonts_ = 0;
  int paper_ = kPaperLetter;
  bool landscape_ = false;
  double custom_width_ = -1, custom_height_ = -1;
  int first_page_ = 0, last_page_ = 0;

  int left_limit_ = 0, right_limit_ = 0;
  double body_top_ = 0, body_bottom_ = 0;
  double y_ = 0, x_ = 0;
  int advance_ = 0;
  int angle_ = 0;
  std::vector<double> y_stack_;
  std::vector<TRpFontDesc> font_stack_;
  int page_counter_ = 0;
  int pages_started_ = 0;
  bool output_ = false;
  bool auto_break_ = true;
  TRpFontDesc font_;
  TRpPDFFont pdf_font_;  // font_ as the PDF file draws it, kept with font_
  double line_height_ = -1;  // of pdf_font_ in inches, -1 until measured

  std::array<Entry, 20> header_{};
  std::array<Entry, 20> footer_{};
  TRpRegionBox header_box_, footer_box_;
  std::string page_format_;
  int page_alignment_ = kAlignLeft;
  TRpFontDesc page_font_;
  double page_y_ = 0, page_x_ = 0;
  struct {
    std::string text;
    int direction = kWatermarkHorizontal;
    std::string pages;
    bool all_pages = true;
    int transparency = 0;
    TRpFontDesc font;
  } watermark_;
  std::array<Column, 60> columns_{};
};

}  // namespace tessaly::report
