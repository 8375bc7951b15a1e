// The layout of a report: page preparation, regions, the end-of-line rule, the page
// handlers, groups, bands and events, page numbers and the SET command.
#include <algorithm>

#include "common/text.hpp"
#include "report/view_parser.hpp"

namespace tessaly::report {

namespace {

int paper_index(const std::string& name) {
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

void TViewParser::prepare_page() {
  page_->SetPageSize(paper_index(paper_), landscape_, custom_width_, custom_height_);
  page_width_ = page_->PageWidth();
  page_height_ = page_->PageHeight();
  Log("Antes de llamar a start");
  page_->Start();
  Log("Paso objPreview.Start");
  const double left = std::max(0.0, margin_[0]);
  double right = page_width_ - margin_[1];
  if (right > page_width_ || right <= 0) right = page_width_;
  page_->SetLimits(static_cast<int>(left * 1440 + 0.5), static_cast<int>(right * 1440 + 0.5));
  page_->SetBodyLimits(margin_[2], page_height_ - margin_[3]);
  page_->SetY(margin_[2]);
  prepared_ = true;
}

void TViewParser::recompute_body() {
  if (!prepared_) return;
  page_->SetBodyLimits(margin_[2] + header_.fixed_height + block_height_ + detail_top_,
                       page_height_ - margin_[3] - footer_.fixed_height - detail_bottom_);
}

// ---------------------------------------------------------------------------
// Text and lines

void TViewParser::text_out(const std::string& text) {
  if (OnTextOut) OnTextOut(text);
  printed_ = true;
  ++segments_printed_;
  switch (region_) {
    case TViewRegion::Header: {
      if (trim(text).empty() || header_lines_.size() >= 20) return;
      HeaderLine e{text, font_, kAlignLeft, margin_[2] + header_.accumulated};
      if (center_) {
        e.alignment = kAlignCenter;
      } else if (right_) {
        e.alignment = kAlignRight;
        e.text += ' ';
      } else {
        e.text.insert(0, 1, ' ');
      }
      header_lines_.push_back(std::move(e));
      return;
    }
    case TViewRegion::Footer:
      if (footer_lines_.size() < 20)
        footer_lines_.push_back(
            FooterLine{text, font_, center_ ? kAlignCenter : right_ ? kAlignRight : kAlignLeft, false});
      return;
    default:
      break;
  }
  const double x = text_margin() + page_->Advance() / 1440.0;
  if (pending_w_)
    page_->WriteInWidth(text, pending_align_, pending_width_, x);
  else if (center_)
    page_->WriteCentered(text, -2);
  else if (right_)
    page_->WriteRight(text, -2);
  else
    page_->WriteText(text, -2, x);
  pending_w_ = false;
  pending_align_ = kAlignLeft;
}

void TViewParser::end_of_line() {
  if (!printed_ && !empty_line_) return;
  switch (region_) {
    case TViewRegion::Header:
      header_.accumulated += page_->LineHeight();
      break;
    case TViewRegion::Footer:
      if (printed_ && !footer_lines_.empty() && !footer_lines_.back().line_break)
        footer_lines_.back().line_break = true;
      else if (footer_lines_.size() < 20)
        footer_lines_.push_back(FooterLine{"", font_, kAlignLeft, true});
      break;
    case TViewRegion::Body:
      if (autoline_) page_->NextLine();
      break;
    case TViewRegion::None:
      break;
  }
}

// ---------------------------------------------------------------------------
// Regions

void TViewParser::open_region(TViewRegion region) {
  RegionState& r = region == TViewRegion::Header ? header_ : footer_;
  for (const TViewAttr& a : ReadAttributes(tok_, 1, {"BORDER", "BGCOLOR", "COLOR", "ROUNDED", "HEIGHT"})) {
    if (a.name == "BORDER") r.border = ReadInteger(a.value), r.border_given = true;
    if (a.name == "BGCOLOR") r.background = a.value, r.background_given = true;
    if (a.name == "COLOR") r.color = a.value, r.color_given = true;
    if (a.name == "ROUNDED") r.rounded = ReadFlag(a.value);
    if (a.name == "HEIGHT") r.height = length(a.value);
  }
  region_ = region;
}

namespace {

TRpRegionBox region_box(int& border, const std::string& background, bool background_given, const std::string& color,
                        bool color_given, bool rounded) {
  if (background_given && border == 0) border = 1;
  TRpRegionBox box;
  box.on = border > 0 || background_given;
  box.border = border;
  box.rounded = rounded;
  box.background = background_given ? ParseColor(background) : kBlack;
  box.border_color = color_given ? ParseColor(color) : background_given ? ParseColor(background) : kBlack;
  return box;
}

}  // namespace

void TViewParser::close_header() {
  TRpRegionBox box = region_box(header_.border, header_.background, header_.background_given, header_.color,
                                header_.color_given, header_.rounded);
  header_.fixed_height = std::max(header_.height, header_.accumulated) + 0.02;
  box.left = margin_[0];
  box.right = page_width_ - margin_[1];
  box.top = margin_[2];
  box.bottom = margin_[2] + header_.fixed_height;
  page_->ClearHeader();
  for (std::size_t i = 0; i < header_lines_.size(); ++i) {
    const HeaderLine& e = header_lines_[i];
    page_->SetHeaderEntry(static_cast<int>(i) + 1, e.text, e.font, e.alignment, e.y);
  }
  page_->SetHeaderBox(box);
  region_ = TViewRegion::None;
  recompute_body();
  page_->SetY(page_->BodyTop());
}

void TViewParser::close_footer() {
  TRpRegionBox box = region_box(footer_.border, footer_.background, footer_.background_given, footer_.color,
                                footer_.color_given, footer_.rounded);
  const TRpFontDesc saved = page_->Font();
  double start = page_height_ - margin_[3];
  double sum = 0;
  std::vector<double> ys(footer_lines_.size(), 0);
  for (std::size_t k = footer_lines_.size(); k-- > 0;) {
    const FooterLine& e = footer_lines_[k];
    if (e.line_break) {
      page_->SetFont(e.font);
      const double step = page_->LineHeight() + 0.02;
      start -= step;
      sum += step;
    }
    ys[k] = start;
  }
  page_->SetFont(saved);
  footer_.fixed_height = std::max(footer_.height, sum);
  box.left = margin_[0];
  box.right = page_width_ - margin_[1];
  box.bottom = page_height_ - margin_[3];
  box.top = box.bottom - footer_.fixed_height;
  page_->ClearFooter();
  int n = 0;
  for (std::size_t k = 0; k < footer_lines_.size(); ++k) {
    const FooterLine& e = footer_lines_[k];
    if (trim(e.text).empty()) continue;
    page_->SetFooterEntry(++n, " " + e.text + " ", e.font, e.alignment, ys[k]);
  }
  page_->SetFooterBox(box);
  if (page_number_footer_line_ >= 0) {
    const auto k = static_cast<std::size_t>(page_number_footer_line_);
    const double y = k < ys.size() ? ys[k] : page_height_ - margin_[3] - page_->LineHeight();
    page_->SetPageNumberLine(page_number_format_, page_number_alignment_, page_number_font_, y, 0);
    page_number_footer_line_ = -1;
  }
  region_ = TViewRegion::None;
  recompute_body();
}

void TViewParser::enter_body() {
  region_ = TViewRegion::Body;
  const bool saved = page_->AutoPageBreak();
  page_->SetAutoPageBreak(false);
  page_->DrawWatermark();
  if (col_mode_ > 0) draw_column_titles();
  if (page_->GetY() < page_->BodyTop()) page_->SetY(page_->BodyTop());
  run_events();
  stripe_ = 0;
  page_->SetAutoPageBreak(saved);
}

// ---------------------------------------------------------------------------
// Page handlers

void TViewParser::before_new_page() {
  const bool saved = in_page_handler_;
  in_page_handler_ = true;
  draw_stored_objects();
  in_page_handler_ = saved;
}

void TViewParser::after_new_page() {
  const bool saved = in_page_handler_;
  in_page_handler_ = true;
  if (col_mode_ > 0) draw_column_titles();
  run_events();
  stripe_ = 0;
  in_page_handler_ = saved;
}

void TViewParser::run_events() {
  for (std::size_t i = 0; i < events_.size(); ++i) {
    TEvent_AfterNewPage& ev = events_[i];
    if (ev.lines.empty() || ev.running || !PageListMatches(ev.pages, page_->PageCounter())) continue;
    if (!ev.first_page && page_->PageCounter() == 1) continue;
    ev.running = true;
    const bool saved = autoline_;
    autoline_ = ev.autoline;
    const std::vector<std::string> lines = ev.lines;
    replay(lines);
    autoline_ = saved;
    if (i < events_.size()) events_[i].running = false;
  }
}

// ---------------------------------------------------------------------------
// Groups, bands, events

void TViewParser::cmd_group() {
  group_lines_.clear();
  group_height_ = 0;
  group_height_given_ = false;
  group_on_new_page_ = true;
  group_cell_ = 0;
  for (const TViewAttr& a : ReadAttributes(tok_, 1, {"HEIGHT", "ONNEWPAGE"})) {
    if (a.name == "HEIGHT") group_height_ = length(a.value), group_height_given_ = true;
    if (a.name == "ONNEWPAGE") group_on_new_page_ = ReadFlag(a.value);
  }
  collect_ = Collect::Group;
}

void TViewParser::group_estimate(const std::string& line) {
  if (group_height_given_) return;
  std::size_t pos = 0;
  while ((pos = line.find('<', pos)) != std::string::npos) {
    tok_.Parse(std::string_view(line).substr(pos), decimal_point_);
    const std::string k = tok_.Token(1);
    if (k == "BR") {
      group_height_ += page_->LineHeight();
    } else if (k == "COL") {
      const int n = ReadInteger(tok_.Token(2));
      if (n == 1 && group_cell_ > 1 && autoskip_) group_height_ += page_->LineHeight();
      if (n == last_col_ && autoskip_) group_height_ += page_->LineHeight();
      group_cell_ = n;
    } else if (k == "FONT") {
      cmd_font();
    }
    pos += std::max<std::size_t>(tok_.End(), 1);
  }
}

void TViewParser::end_group() {
  collect_ = Collect::None;
  const bool fits = page_->SpaceLeft() > group_height_;
  std::vector<std::string> lines;
  lines.swap(group_lines_);
  if (!fits && !group_on_new_page_) {
    TViewTokens t;
    std::erase_if(lines, [&](const std::string& line) {
      const std::size_t lt = line.find('<');
      if (lt == std::string::npos) return false;
      t.Parse(std::string_view(line).substr(lt), decimal_point_);
      return t.Token(1) == "PRINT";
    });
  }
  replay(lines);
  if (!fits) new_page();
}

void TViewParser::cmd_band() {
  TType_Band band;
  band.name = to_upper(trim(tok_.Token(2)));
  for (const TViewAttr& a : ReadAttributes(tok_, 2, {"AUTOLINE", "HEIGHT", "TYPE", "TOP"})) {
    if (a.name == "AUTOLINE") band.autoline = ReadFlag(a.value);
    if (a.name == "HEIGHT") band.height = length(a.value);
    if (a.name == "TYPE") band.type = a.value;
  }
  bands_.push_back(std::move(band));
  collect_ = Collect::Band;
}

void TViewParser::cmd_event() {
  TEvent_AfterNewPage ev;
  for (const TViewAttr& a : ReadAttributes(tok_, 2, {"AUTOLINE", "FIRSTPAGE", "PAGES"})) {
    if (a.name == "AUTOLINE") ev.autoline = ReadFlag(a.value);
    if (a.name == "FIRSTPAGE") ev.first_page = ReadFlag(a.value);
    if (a.name == "PAGES") ev.pages = a.value;
  }
  event_open_ = tok_.Token(2) == "AFTERNEWPAGE";
  if (event_open_) events_.push_back(std::move(ev));
  collect_ = Collect::Event;
}

int TViewParser::find_band(std::string_view name) const {
  const std::string key = to_upper(trim(name));
  for (std::size_t i = bands_.size(); i-- > 0;)
    if (bands_[i].name == key) return static_cast<int>(i);
  return -1;
}

void TViewParser::run_band(int index) {
  // A band that prints itself, directly or through another, does not run again.
  if (bands_[static_cast<std::size_t>(index)].running) return;
  const TType_Band band = bands_[static_cast<std::size_t>(index)];
  if (page_->SpaceLeft() < band.height) new_page();
  const bool saved = autoline_;
  autoline_ = band.autoline;
  const long long before = segments_printed_;
  bands_[static_cast<std::size_t>(index)].running = true;
  replay(band.lines);
  bands_[static_cast<std::size_t>(index)].running = false;
  autoline_ = saved;
  if (!band.autoline && autoline_ && segments_printed_ != before) page_->NextLine();
}

void TViewParser::register_page_number(const std::string& text) {
  std::string format = text + " %2d   ";
  int alignment = kAlignLeft;
  if (center_)
    alignment = kAlignCenter;
  else if (right_)
    alignment = kAlignRight;
  else
    format.insert(0, 1, ' ');
  const double y = region_ == TViewRegion::Header ? margin_[2] + header_.accumulated : page_->GetY();
  // In the footer the line's place is known only at /FOOTER, which sets it then.
  page_number_footer_line_ = region_ == TViewRegion::Footer ? static_cast<int>(footer_lines_.size()) : -1;
  page_number_format_ = format;
  page_number_alignment_ = alignment;
  page_number_font_ = font_;
  page_->SetPageNumberLine(format, alignment, font_, y, 0);
}

// ---------------------------------------------------------------------------
// SET

void TViewParser::cmd_set() {
  static const std::vector<std::string> kObjects = {"HEADER", "FOOTER",     "DETAIL",    "COLUMN",
                                                    "PAGE",   "MARGIN-TXT", "MARGIN-OBJ"};
  std::string object = tok_.Token(2);
  const bool has_object = std::find(kObjects.begin(), kObjects.end(), object) != kObjects.end();
  if (!has_object) object.clear();
  const std::vector<TViewAttr> attrs = ReadAttributes(
      tok_, has_object ? 2 : 1,
      {"BORDER", "TOP", "BOTTOM", "LEFT", "BGCOLOR", "COLOR", "CLEARCOLOR", "AUTOSKIP", "TITLE", "TITTOTAL", "START",
       "X", "Y", "W", "A", "UNITS", "AUTOLINE", "DECIMAL-POINT", "THOUSAND-SEPARATOR", "OEMCHARS", "OEMEXP",
       "AUTODELETE", "PRINTER", "COPIES", "PRINT", "PRINTDIRECT", "ZOOM", "SEPARATOR", "MODE-DUPLEX"});
  bool page_line = false;
  double page_top = 0, page_left = 0;
  for (const TViewAttr& a : attrs) {
    const std::string& n = a.name;
    const std::string v = to_upper(trim(a.value));
    if (object == "HEADER" || object == "FOOTER") {
      RegionState& r = object == "HEADER" ? header_ : footer_;
      if (n == "BORDER") r.border = ReadInteger(a.value), r.border_given = true;
    } else if (object == "DETAIL") {
      if (n == "TOP") detail_top_ = length(a.value);
      if (n == "BOTTOM") detail_bottom_ = length(a.value);
      recompute_body();
    } else if (object == "COLUMN") {
      if (n == "TOP") col_title_top_ = length(a.value);
      if (n == "LEFT") col_wrap_left_ = length(a.value);
      if (n == "BGCOLOR") {
        if (stripes_.size() < 5)
          stripes_.push_back(Stripe{ParseColor(a.value), kBlack});
        else
          stripes_.back() = Stripe{ParseColor(a.value), kBlack};
      }
      if (n == "COLOR") {
        if (stripes_.empty()) stripes_.push_back(Stripe{});
        stripes_.back().text = ParseColor(a.value);
      }
      if (n == "CLEARCOLOR" && ReadFlag(a.value)) stripes_.clear(), stripe_ = 0;
      if (n == "AUTOSKIP") autoskip_ = ReadFlag(a.value);
    } else if (object == "PAGE") {
      if (n == "TOP") page_top = length(a.value), page_line = page_line || page_top != 0;
      if (n == "LEFT") page_left = length(a.value), page_line = page_line || page_left != 0;
      if (n == "TITLE") page_title_ = a.value;
      if (n == "START") page_start_ = std::max(1, ReadInteger(expand(a.value)));
    } else if (object == "MARGIN-TXT") {
      if (n == "LEFT") margin_txt_ = ReadFlag(a.value);
    } else if (object == "MARGIN-OBJ") {
      if (n == "LEFT") margin_obj_ = ReadFlag(a.value);
    } else if (n == "X") {
      const int t = static_cast<int>(length(a.value) * 1440 + (length(a.value) < 0 ? -0.5 : 0.5));
      const bool relative = !a.value.empty() && (a.value[0] == '+' || a.value[0] == '-');
      page_->SetAdvance(relative ? page_->Advance() + t : t);
    } else if (n == "Y") {
      const bool relative = !a.value.empty() && (a.value[0] == '+' || a.value[0] == '-');
      page_->SetY(relative ? page_->GetY() + length(a.value) : length(a.value));
    } else if (n == "W") {
      pending_width_ = length(a.value);
      pending_w_ = true;
    } else if (n == "A") {
      if (v == "L") pending_align_ = kAlignLeft;
      if (v == "C") pending_align_ = kAlignCenter;
      if (v == "R") pending_align_ = kAlignRight;
    } else if (n == "UNITS") {
      if (v == "INCHES") units_ = 1;
      if (v == "CMS") units_ = 2.54;
      if (v == "MM") units_ = 25.4;
    } else if (n == "AUTOLINE") {
      autoline_ = ReadFlag(a.value);
    } else if (n == "DECIMAL-POINT") {
      if (!a.value.empty()) decimal_point_ = a.value[0];
    } else if (n == "THOUSAND-SEPARATOR") {
      if (!a.value.empty()) thousand_separator_ = a.value[0];
    } else if (n == "OEMCHARS") {
      oem_chars_ = ReadFlag(a.value);
    } else if (n == "OEMEXP") {
      oem_exp_ = ReadFlag(a.value);
    } else if (n == "AUTODELETE") {
      AutoDelete = ReadFlag(a.value);
    }
  }
  if (page_line) page_number_footer_line_ = -1;
  if (page_line) page_->SetPageNumberLine(page_title_ + " %2d", kAlignCenter, font_, page_top, page_left);
}

}  // namespace tessaly::report
