// The layout of a report: page preparation, the body limits, the text flow and its
// end-of-line rule, the page handlers and the SET command.
#include <algorithm>

#include "common/text.hpp"
#include "common/text_charset.hpp"
#include "report/view_parser.hpp"

namespace tessaly::report {

namespace {

// An unknown or empty paper name falls back to letter size.
int PaperIndex(const std::string& name) {
  if (name == "LEGAL") return kPaperLegal;
  if (name == "A4") return kPaperA4;
  if (name == "A3") return kPaperA3;
  if (name == "A5") return kPaperA5;
  if (name == "CUSTOM") return kPaperCustom;
  return kPaperLetter;
}

}  // namespace

// ---------------------------------------------------------------------------
// Page

void TViewParser::PreparePage() {
  // The page size is set before Start, and the width and height are read back for the margin
  // arithmetic below.
  page_->SetPageSize(PaperIndex(paper_), landscape_, custom_width_, custom_height_);
  ctx_.page_width = page_->PageWidth();
  ctx_.page_height = page_->PageHeight();
  Log("Antes de llamar a start");
  page_->Start();
  Log("Paso objPreview.Start");
  // Margins become twip limits at 1440 per inch, so 0.5 in gives 720. A right edge beyond the page
  // or at or below 0 uses the full page width.
  const double left = std::max(0.0, ctx_.margin[0]);
  double right = ctx_.page_width - ctx_.margin[1];
  if (right > ctx_.page_width || right <= 0) right = ctx_.page_width;
  page_->SetLimits(static_cast<int>(left * 1440 + 0.5), static_cast<int>(right * 1440 + 0.5));
  // The body first spans the top and bottom margins; RecomputeBody narrows it for headers, titles
  // and detail offsets.
  page_->SetBodyLimits(ctx_.margin[2], ctx_.page_height - ctx_.margin[3]);
  page_->SetY(ctx_.margin[2]);
  // RecomputeBody does nothing until this flag is set.
  prepared_ = true;
}

void TViewParser::RecomputeBody() {
  if (!prepared_) return;
  // Worked: a top margin of 0.5, a header of 1, a title block of 0.48 and no DETAIL TOP put the
  // body top at 1.98.
  page_->SetBodyLimits(ctx_.margin[2] + ctx_.header_height + columns_.BlockHeight() + detail_top_,
                       ctx_.page_height - ctx_.margin[3] - ctx_.footer_height - detail_bottom_);
}

// ---------------------------------------------------------------------------
// Text and lines

void TViewParser::TextOut(const std::string& text) {
  if (OnTextOut) OnTextOut(text);
  // printed_ tells EndOfLine that the line produced output.
  printed_ = true;
  ++ctx_.segments_printed;
  // Header and footer text goes to the regions and never to the page flow.
  if (ctx_.region == TViewRegion::Header || ctx_.region == TViewRegion::Footer) return regions_.Text(text);
  // The text starts at the text margin plus the current advance, converted from twips.
  const double x = ctx_.TextMargin() + page_->Advance() / 1440.0;
  // A pending W from SET places only this one segment, and center or right is ignored while it is
  // pending.
  if (pending_w_)
    page_->WriteInWidth(text, pending_align_, pending_width_, x);
  else if (ctx_.center)
    page_->WriteCentered(text, -2);
  else if (ctx_.right)
    page_->WriteRight(text, -2);
  else
    page_->WriteText(text, -2, x);
  pending_w_ = false;
  pending_align_ = kAlignLeft;
}

void TViewParser::EndOfLine() {
  // A line that printed nothing ends no line unless empty_line_ is set.
  if (!printed_ && !empty_line_) return;
  switch (ctx_.region) {
    case TViewRegion::Header:
    case TViewRegion::Footer:
      regions_.EndOfLine(printed_);
      break;
    case TViewRegion::Body:
      // In the body, the line advances only with autoline on.
      if (ctx_.autoline) page_->NextLine();
      break;
    case TViewRegion::None:
      break;
  }
}

// ---------------------------------------------------------------------------
// The body

void TViewParser::EnterBody() {
  ctx_.region = TViewRegion::Body;
  const bool saved = page_->AutoPageBreak();
  // Page breaks stay off while the watermark, titles and events are drawn at the top of the page.
  page_->SetAutoPageBreak(false);
  page_->DrawWatermark();
  if (columns_.Active()) columns_.DrawTitles();
  // Text starts no higher than the body top, which the titles may have just moved down.
  if (page_->GetY() < page_->BodyTop()) page_->SetY(page_->BodyTop());
  bands_.RunEvents();
  columns_.RestartStripes();
  page_->SetAutoPageBreak(saved);
}

// ---------------------------------------------------------------------------
// Page handlers

void TViewParser::BeforeNewPage() {
  const bool saved = in_page_handler_;
  // The flag is restored rather than cleared, so nested handlers leave it as they found it.
  in_page_handler_ = true;
  objects_.DrawStored();
  in_page_handler_ = saved;
}

void TViewParser::AfterNewPage() {
  const bool saved = in_page_handler_;
  in_page_handler_ = true;
  if (columns_.Active()) columns_.DrawTitles();
  bands_.RunEvents();
  columns_.RestartStripes();
  in_page_handler_ = saved;
}

// ---------------------------------------------------------------------------
// SET

void TViewParser::CmdSet() {
  static const std::vector<std::string> kObjects = {"HEADER", "FOOTER",     "DETAIL",    "COLUMN",
                                                    "PAGE",   "MARGIN-TXT", "MARGIN-OBJ"};
  std::string object = tok_.Token(2);
  const bool has_object = std::find(kObjects.begin(), kObjects.end(), object) != kObjects.end();
  // The second token names an object only if it is in this list; otherwise attributes start at
  // token 1 and change the general settings.
  if (!has_object) object.clear();
  const std::vector<TViewAttr> attrs = ReadAttributes(
      tok_, has_object ? 2 : 1,
      {"BORDER", "TOP", "BOTTOM", "LEFT", "BGCOLOR", "COLOR", "CLEARCOLOR", "AUTOSKIP", "TITLE", "TITTOTAL", "START",
       "X", "Y", "W", "A", "UNITS", "AUTOLINE", "DECIMAL-POINT", "THOUSAND-SEPARATOR", "OEMCHARS", "OEMEXP",
       "AUTODELETE", "PRINTER", "COPIES", "PRINT", "PRINTDIRECT", "ZOOM", "SEPARATOR", "MODE-DUPLEX", "CHARSET"});
  bool page_line = false;
  double page_top = 0, page_left = 0;
  for (const TViewAttr& a : attrs) {
    const std::string& n = a.name;
    const std::string v = ToUpper(Trim(a.value));
    if (object == "HEADER" || object == "FOOTER") {
      if (n == "BORDER")
        regions_.SetBorder(object == "HEADER" ? TViewRegion::Header : TViewRegion::Footer, ReadInteger(a.value));
    } else if (object == "DETAIL") {
      if (n == "TOP") detail_top_ = ctx_.Length(a.value);
      if (n == "BOTTOM") detail_bottom_ = ctx_.Length(a.value);
      // The body limits are recomputed after each DETAIL attribute.
      RecomputeBody();
    } else if (object == "COLUMN") {
      columns_.Set(a);
    } else if (object == "PAGE") {
      // A nonzero PAGE TOP or LEFT asks for a page-number line, which is set up after the loop.
      if (n == "TOP") page_top = ctx_.Length(a.value), page_line = page_line || page_top != 0;
      if (n == "LEFT") page_left = ctx_.Length(a.value), page_line = page_line || page_left != 0;
      if (n == "TITLE") page_title_ = a.value;
      // START is expanded first and is never below 1.
      if (n == "START") ctx_.page_start = std::max(1, ReadInteger(ctx_.Expand(a.value)));
    } else if (object == "MARGIN-TXT") {
      if (n == "LEFT") ctx_.margin_txt = ReadFlag(a.value);
    } else if (object == "MARGIN-OBJ") {
      if (n == "LEFT") ctx_.margin_obj = ReadFlag(a.value);
    } else if (n == "X") {
      // X rounds half away from zero to twips, and a leading sign makes it relative: X=+0.5 in
      // inches adds 720 to the advance.
      const int t = static_cast<int>(ctx_.Length(a.value) * 1440 + (ctx_.Length(a.value) < 0 ? -0.5 : 0.5));
      const bool relative = !a.value.empty() && (a.value[0] == '+' || a.value[0] == '-');
      page_->SetAdvance(relative ? page_->Advance() + t : t);
    } else if (n == "Y") {
      const bool relative = !a.value.empty() && (a.value[0] == '+' || a.value[0] == '-');
      // A leading '+' or '-' moves Y from where it is; otherwise Y is set directly.
      page_->SetY(relative ? page_->GetY() + ctx_.Length(a.value) : ctx_.Length(a.value));
    } else if (n == "W") {
      // Read ahead by the prescan, it would place the report's first text instead.
      if (!in_main_pass_) continue;
      pending_width_ = ctx_.Length(a.value);
      pending_w_ = true;
    } else if (n == "A") {
      if (!in_main_pass_) continue;
      if (v == "L") pending_align_ = kAlignLeft;
      if (v == "C") pending_align_ = kAlignCenter;
      if (v == "R") pending_align_ = kAlignRight;
    } else if (n == "UNITS") {
      // Values other than INCHES, CMS and MM leave the units unchanged.
      if (v == "INCHES") ctx_.units = 1;
      if (v == "CMS") ctx_.units = 2.54;
      if (v == "MM") ctx_.units = 25.4;
    } else if (n == "AUTOLINE") {
      ctx_.autoline = ReadFlag(a.value);
    } else if (n == "DECIMAL-POINT") {
      // Numbers are read and written with a one-byte decimal point.
      if (!a.value.empty() && static_cast<unsigned char>(a.value[0]) < 0x80) ctx_.decimal_point = a.value[0];
    } else if (n == "THOUSAND-SEPARATOR") {
      // The whole first character: a no-break space takes two bytes of UTF-8.
      std::size_t end = 0;
      if (!a.value.empty()) NextCodePoint(a.value, end);
      if (end > 0) ctx_.thousand_separator = a.value.substr(0, end);
    } else if (n == "OEMCHARS") {
      ctx_.oem_chars = ReadFlag(a.value);
    } else if (n == "OEMEXP") {
      ctx_.oem_exp = ReadFlag(a.value);
    } else if (n == "AUTODELETE") {
      AutoDelete = ReadFlag(a.value);
    } else if (n == "CHARSET") {
      // How the following lines of this file are read (see reading_).
      if (std::optional<TextCharset> named = CharsetNamed(a.value)) reading_ = *named;
    }
  }
  // Any earlier footer page number is dropped for this line, whose format is the title followed by
  // " %2d".
  if (page_line) regions_.ForgetFooterPageNumber();
  if (page_line) page_->SetPageNumberLine(page_title_ + " %2d", kAlignCenter, ctx_.font, page_top, page_left);
}

}  // namespace tessaly::report
