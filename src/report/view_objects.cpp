// Drawing commands of a report: PRINT, MEMO, DRAW, IMG, BARCODE, QRCODE, CHART and
// WATERMARK, and the stored ones drawn at the end of every page.
#include <algorithm>
#include <cmath>
#include <filesystem>

#include "common/text.hpp"
#include "report/number_picture.hpp"
#include "report/pictures/barcode.hpp"
#include "report/pictures/picture_loader.hpp"
#include "report/pictures/qr_code.hpp"
#include "report/view_parser.hpp"

namespace tessaly::report {

namespace fs = std::filesystem;

namespace {

/** Largest barcode, QR code or chart drawn, inches a side: pictures are drawn at 96
 *  pixels per inch, and a report must not claim gigabytes with one number. */
constexpr double kMaxPictureInches = 30;

double picture_side(double inches) { return std::clamp(inches, 0.0, kMaxPictureInches); }

char lead(std::string_view v) { return v.empty() ? '\0' : v.front(); }

/** The number after a leading "+", "-" or "*" of a relative value. */
double after_sign(std::string_view v) { return ReadNumber(v.substr(1)); }

int alignment_of(std::string_view v) {
  const std::string u = to_upper(trim(v));
  if (u == "CENTER") return kAlignCenter;
  if (u == "RIGHT") return kAlignRight;
  return kAlignLeft;
}

}  // namespace

int TViewParser::region_code() const {
  if (region_ == TViewRegion::Header) return 1;
  if (region_ == TViewRegion::Footer) return 2;
  return 0;
}

double TViewParser::resolve_top(std::string_view top, int region) const {
  const double footer_top = page_height_ - margin_[3] - footer_.fixed_height;
  const char c = lead(top);
  if (c == '+') {
    const double n = after_sign(top) / units_;
    if (region == 1) return margin_[2] + n;
    if (region == 2) return footer_top + n;
    return page_->GetY() + n;
  }
  if (c == '-' && region != 0) {
    const double n = after_sign(top) / units_;
    return region == 1 ? margin_[2] + header_.fixed_height - n : footer_top - n;
  }
  return length(top);
}

// ---------------------------------------------------------------------------
// PRINT

void TViewParser::cmd_print() {
  TInst_Print p;
  p.text = tok_.Token(2);
  p.top = "0";
  p.font = font_;
  for (const TViewAttr& a :
       ReadAttributes(tok_, 2,
                      {"TOP", "LINE", "LEFT", "POSITION", "POS", "WIDTH", "HEIGHT", "ALIGN", "PIC", "PICTURE", "ANGLE",
                       "XLSCOL", "XLSCOLS", "XLSROW", "XLSROWS"})) {
    const std::string& n = a.name;
    if (n == "TOP" || n == "LINE") p.top = a.value;
    if (n == "LEFT" || n == "POSITION" || n == "POS") p.left = length(a.value);
    if (n == "WIDTH") p.width = length(a.value);
    if (n == "HEIGHT") p.height = length(a.value);
    if (n == "ALIGN") p.alignment = alignment_of(a.value);
    if (n == "PIC" || n == "PICTURE") p.picture = a.value;
    if (n == "ANGLE") p.angle = ReadInteger(a.value);
  }
  const int region = region_code();
  if (region != 0) {
    prints_.push_back(std::move(p));
    stored_.push_back(Stored{Stored::Print, region, prints_.size() - 1});
    return;
  }
  draw_print(p, 0);
}

void TViewParser::draw_print(const TInst_Print& p, int region) {
  if (const int band = find_band(p.text); band >= 0) return run_band(band);
  std::string text = oem(expand(p.text));
  const double y = resolve_top(p.top, region);
  if (!p.picture.empty()) {
    std::string pic = to_upper(p.picture);
    for (char& c : pic) {
      if (c == '9') c = '0';
      if (c == 'Z') c = '#';
    }
    text = FormatNumberPicture(CellNumber(text, decimal_point_, thousand_separator_), pic, decimal_point_,
                               thousand_separator_);
  }
  if (p.alignment == kAlignLeft)
    text = std::string(trim_right(text));
  else if (p.alignment == kAlignCenter)
    text = std::string(trim(text));
  else
    text = std::string(trim_left(text));
  const double saved_y = page_->GetY();
  page_->SetFont(p.font);
  if (p.width > 0) text = fit_width(text, p.width);
  if (p.angle != 0) page_->SetAngle(p.angle * 10);
  const double x = text_margin() + p.left;
  if (p.alignment != kAlignLeft && p.width > 0) {
    if (y >= 0) page_->SetY(y);
    page_->WriteInWidth(text, p.alignment, p.width, x);
  } else {
    page_->WriteText(text, y, x);
  }
  page_->SetAngle(0);
  apply_font();
  page_->SetY(saved_y);
}

// ---------------------------------------------------------------------------
// MEMO

void TViewParser::cmd_memo() {
  memo_ = TInst_MEMO{};
  memo_.top = "0";
  for (const TViewAttr& a : ReadAttributes(tok_, 1,
                                           {"TOP", "LINE", "LEFT", "POSITION", "POS", "WIDTH", "HEIGHT", "DELCR",
                                            "AUTOHEIGHT", "VAR", "NAME"})) {
    const std::string& n = a.name;
    if (n == "TOP" || n == "LINE") memo_.top = a.value;
    if (n == "LEFT" || n == "POSITION" || n == "POS") memo_.left = length(a.value);
    if (n == "WIDTH") memo_.width = length(a.value);
    if (n == "DELCR") memo_.del_cr = ReadFlag(a.value);
    if (n == "AUTOHEIGHT") memo_.auto_height = ReadFlag(a.value);
    if (n == "VAR") memo_.var = std::string(trim(a.value));
    if (n == "NAME") memo_.name = std::string(trim(a.value));
  }
  memo_region_ = region_code();
  collect_ = Collect::Memo;
}

void TViewParser::end_memo() {
  collect_ = Collect::None;
  if (!memo_.var.empty()) vars_.Set(memo_.var, memo_.text);
  if (memo_region_ == 0) {
    if (memo_.var.empty()) draw_memo(memo_, 0);
    return;
  }
  memos_.push_back(std::move(memo_));
  stored_.push_back(Stored{Stored::Memo, memo_region_, memos_.size() - 1});
  memo_ = TInst_MEMO{};
}

void TViewParser::draw_memo(const TInst_MEMO& m, int region) {
  std::string text = !m.name.empty() && vars_.Find(m.name) >= 0 ? vars_.Get(m.name) : m.text;
  text = oem(std::move(text));
  const double y = resolve_top(m.top, region);
  const double left = text_margin() + m.left;
  page_->WriteMemo(text, !m.auto_height, m.del_cr, false, y, left + m.width, left);
}

// ---------------------------------------------------------------------------
// DRAW

void TViewParser::cmd_draw() {
  TType_Draw d;
  d.shape = last_shape_;
  int start = 1;
  auto shape_of = [](const std::string& v) {
    const std::string u = to_upper(trim(v));
    return u == "LINE" ? 1 : u == "BOX" ? 2 : u == "ROUNDRECT" ? 3 : 0;
  };
  if (const int s = shape_of(tok_.Token(2)); s != 0) d.shape = s, start = 2;
  d.attrs = ReadAttributes(tok_, start,
                           {"TOP", "LEFT", "WIDTH", "HEIGHT", "RIGHT", "BOTTOM", "ROUND", "BORDER", "COLOR", "BGCOLOR",
                            "TYPE", "XLSCOL", "XLSCOLS", "XLSROW", "XLSROWS"});
  for (const TViewAttr& a : d.attrs)
    if (a.name == "TYPE" && shape_of(a.value) != 0) d.shape = shape_of(a.value);
  last_shape_ = d.shape;
  d.region = region_code();
  if (d.region != 0)
    draws_.push_back(std::move(d));
  else if (region_ == TViewRegion::Body)
    draw_shape(d);
}

void TViewParser::draw_shape(const TType_Draw& d) {
  double left = 0, top = 0, right = 0, bottom = 0, corner = 0.3;
  int border = 1;
  TRpColor color = kBlack, background = kWhite;
  const double footer_top = page_height_ - margin_[3] - footer_.fixed_height;
  for (const TViewAttr& a : d.attrs) {
    const std::string v = expand(a.value);
    const char c = lead(v);
    const double rel = (c == '+' || c == '-' || c == '*') ? after_sign(v) / units_ : 0;
    const std::string& n = a.name;
    if (n == "TOP") {
      if (c == '+')
        top = d.region == 1 ? margin_[2] + rel : d.region == 2 ? footer_top + rel : page_->GetY() + rel;
      else if (c == '-')
        top = page_->GetY() - rel;
      else if (c == '*')
        top = margin_[2] + rel;
      else
        top = length(v);
      if (bottom == 0) bottom = top;
    } else if (n == "LEFT") {
      left = c == '+' ? margin_[0] + rel : object_margin() + length(v);
      if (right == 0) right = left;
    } else if (n == "WIDTH") {
      right = c == '-' ? page_width_ - margin_[1] - rel : left + length(v);
    } else if (n == "HEIGHT") {
      bottom = c == '-' ? page_height_ - margin_[3] - rel : top + length(v);
    } else if (n == "RIGHT") {
      right = object_margin() + length(v);
    } else if (n == "BOTTOM") {
      bottom = length(v);
    } else if (n == "ROUND") {
      corner = length(v);
    } else if (n == "BORDER") {
      border = std::clamp(ReadInteger(v), 0, 1000);
    } else if (n == "COLOR") {
      color = ParseColor(v);
    } else if (n == "BGCOLOR") {
      background = ParseColor(v);
    }
  }
  if (d.shape == 1)
    page_->DrawLine(left, top, right, bottom, border, color);
  else if (d.shape == 3)
    page_->DrawRoundBox(left, top, right, bottom, corner, border, color, background);
  else if (background == kWhite)
    page_->DrawBox(left, top, right, bottom, border, color);
  else
    page_->DrawFilledBox(left, top, right, bottom, border, color, background);
}

// ---------------------------------------------------------------------------
// IMG

void TViewParser::cmd_img() {
  TType_Image img;
  img.top = img.left = img.width = img.height = "";
  std::string src;
  for (const TViewAttr& a : ReadAttributes(tok_, 1,
                                           {"TOP", "LEFT", "WIDTH", "HEIGHT", "SRC", "BORDER", "XLSCOL", "XLSCOLS",
                                            "XLSROW", "XLSROWS"})) {
    if (a.name == "TOP") img.top = expand(a.value);
    if (a.name == "LEFT") img.left = expand(a.value);
    if (a.name == "WIDTH") img.width = expand(a.value);
    if (a.name == "HEIGHT") img.height = expand(a.value);
    if (a.name == "SRC") src = std::string(trim(expand(a.value)));
  }
  if (src.empty() || region_ == TViewRegion::None) return;
  std::error_code ec;
  fs::path file = src;
  if (!fs::is_regular_file(file, ec)) file = ProgramDir / src;
  if (!fs::is_regular_file(file, ec)) return;
  const std::optional<fs::path> allowed = Allowed.Resolve(file);
  if (!allowed) return Refused("IMG", file);
  TPictureResult picture = LoadPicture(*allowed, file.extension().string());
  if (!picture.ok()) {
    Log("Picture " + file.string() + ": " + picture.error);
    return;
  }
  img.file = *allowed;
  img.bitmap = std::move(picture.image);
  img.region = region_code();
  if (img.region == 0) {
    draw_image(img);
    return;
  }
  images_.push_back(std::move(img));
}

void TViewParser::draw_image(TType_Image& img) {
  std::error_code ec;
  if (img.region != 0 && !fs::exists(img.file, ec)) return;
  const TPictureSize natural = PictureNaturalSize(img.bitmap);
  auto size = [&](const std::string& v, double nat) {
    if (trim(v).empty()) return nat;
    if (trim(v).back() == '%') return nat * ReadNumber(v) / 100.0;
    return length(v);
  };
  const double w = size(img.width, natural.width);
  const double h = size(img.height, natural.height);
  double top = 0;
  if (lead(img.top) == '+') {
    const double n = after_sign(img.top) / units_;
    top = img.region == 1   ? margin_[2] + n
          : img.region == 2 ? page_height_ - margin_[3] - footer_.fixed_height + n
                            : page_->GetY() + n;
  } else if (!img.top.empty()) {
    top = length(img.top);
  }
  double left = 0;
  if (lead(img.left) == '+') {
    left = after_sign(img.left) / units_;
  } else if (length(img.left) != 0) {
    left = object_margin() + length(img.left);
  } else if (center_) {
    left = page_width_ / 2 - w / 2;
  } else if (right_) {
    left = page_width_ - margin_[1] - w;
  } else {
    left = text_margin() + 0.03;
  }
  img.cache_index = page_->DrawPicture(img.bitmap, h, w, top, left, img.cache_index);
}

// ---------------------------------------------------------------------------
// BARCODE and QRCODE

void TViewParser::cmd_barcode() {
  TType_BarCode b;
  b.top = "0";
  for (const TViewAttr& a :
       ReadAttributes(tok_, 1, {"TOP", "LEFT", "WIDTH", "HEIGHT", "TYPE", "VALUE", "ANGLE"})) {
    if (a.name == "TOP") b.top = a.value;
    if (a.name == "LEFT") b.left = length(a.value);
    if (a.name == "WIDTH") b.width = picture_side(length(a.value));
    if (a.name == "HEIGHT") b.height = picture_side(length(a.value));
    if (a.name == "TYPE") b.type = to_upper(trim(a.value));
    if (a.name == "VALUE") b.value = to_upper(a.value);
    if (a.name == "ANGLE") b.angle = ReadInteger(a.value);
  }
  b.region = region_code();
  if (b.region != 0)
    barcodes_.push_back(std::move(b));
  else if (region_ == TViewRegion::Body)
    draw_barcode(b);
}

void TViewParser::draw_barcode(const TType_BarCode& b) {
  const std::string value(trim(expand(b.value)));
  if (value.empty()) return;
  TPictureResult pic = MakeBarcode(TBarcodeRequest{value, b.type, b.width, b.height, b.angle});
  if (!pic.ok()) {
    Log("Barcode " + value + ": " + pic.error);
    return;
  }
  const double top = lead(b.top) == '+' ? page_->GetY() + after_sign(b.top) / units_ : length(b.top);
  page_->DrawPicture(pic.image, b.height, b.width, top, object_margin() + b.left);
}

void TViewParser::cmd_qrcode() {
  TType_QRCode q;
  q.top = "0";
  for (const TViewAttr& a : ReadAttributes(tok_, 1,
                                           {"TOP", "LEFT", "WIDTH", "HEIGHT", "VALUE", "ENCODING", "LFESC",
                                            "CRESC"})) {
    if (a.name == "TOP") q.top = a.value;
    if (a.name == "LEFT") q.left = length(a.value);
    if (a.name == "WIDTH") q.width = picture_side(length(a.value));
    if (a.name == "HEIGHT") q.height = picture_side(length(a.value));
    if (a.name == "VALUE") q.value = a.value;
    if (a.name == "ENCODING") q.encoding = to_upper(trim(a.value));
    if (a.name == "LFESC") q.lf_escape = a.value;
    if (a.name == "CRESC") q.cr_escape = a.value;
  }
  q.region = region_code();
  if (q.region != 0)
    qrcodes_.push_back(std::move(q));
  else if (region_ == TViewRegion::Body)
    draw_qrcode(q);
}

void TViewParser::draw_qrcode(const TType_QRCode& q) {
  std::string value(trim(expand(q.value)));
  value = ApplyQrEscapes(value, trim(q.lf_escape), trim(q.cr_escape));
  if (value.empty()) return;
  TPictureResult pic = MakeQrCode(TQrRequest{value, q.encoding, q.width, q.height});
  if (!pic.ok()) {
    Log("QR code: " + pic.error);
    return;
  }
  const double top = lead(q.top) == '+' ? page_->GetY() + after_sign(q.top) / units_ : length(q.top);
  page_->DrawPicture(pic.image, q.height, q.width, top, object_margin() + q.left);
}

// ---------------------------------------------------------------------------
// CHART

void TViewParser::cmd_chart() {
  const std::vector<TViewAttr> attrs =
      ReadAttributes(tok_, 1,
                     {"TOP", "LEFT", "WIDTH", "HEIGHT", "TYPE", "TITLE", "SERIE", "VALUE", "LEGEND", "SHOWLEGEND",
                      "TOPLEGEND", "LEFTLEGEND", "WIDTHLEGEND", "NDX", "YRANGE", "YMAXRANGES"});
  ChartState& s = chart_state_;
  bool has_value = false;
  int ndx = 0;
  for (const TViewAttr& a : attrs) {
    if (a.name == "WIDTH") s.width = picture_side(length(a.value));
    if (a.name == "HEIGHT") s.height = picture_side(length(a.value));
    if (a.name == "VALUE") has_value = true;
    if (a.name == "NDX") ndx = ReadInteger(a.value);
  }
  for (const TViewAttr& a : attrs)
    if (a.name == "TYPE") {
      chart_.Start(a.value, s.width, s.height);
      s.started = true;
      s.top_legend = s.left_legend = s.width_legend = 0;
    }
  chart_.SetFont(font_.name, TChartColour{font_.color.r, font_.color.g, font_.color.b});
  for (const TViewAttr& a : attrs) {
    const std::string& n = a.name;
    if (n == "TITLE") chart_.SetTitle(expand(a.value));
    if (n == "SERIE") chart_.AddSerie(expand(a.value));
    if (n == "VALUE") chart_.AddValue(CellNumber(expand(a.value), decimal_point_, thousand_separator_));
    if (n == "LEGEND") {
      std::string text = oem(expand(a.value));
      if (!has_value && ndx > 0)
        chart_.SetLegendAt(ndx, std::move(text));
      else
        chart_.SetLegend(std::move(text));
    }
    if (n == "TOP") {
      s.top = lead(a.value) == '+' ? page_->GetY() + after_sign(a.value) / units_ : length(a.value);
    }
    if (n == "LEFT") {
      s.left = lead(a.value) == '+' ? after_sign(a.value) / units_ : object_margin() + length(a.value);
    }
    if (n == "SHOWLEGEND") chart_.SetShowLegend(ReadFlag(a.value));
    if (n == "TOPLEGEND") s.top_legend = length(a.value);
    if (n == "LEFTLEGEND") s.left_legend = length(a.value);
    if (n == "WIDTHLEGEND") s.width_legend = length(a.value);
    if (n == "YRANGE") chart_.SetYStep(std::max(0, ReadInteger(a.value)));
    if (n == "YMAXRANGES") chart_.SetYSteps(std::clamp(ReadInteger(a.value), 0, 1000));
  }
}

void TViewParser::end_chart() {
  ChartState& s = chart_state_;
  if (!s.started) return;
  const bool apart = s.top_legend != 0 || s.left_legend != 0;
  chart_.SetLegendApart(apart, s.width_legend);
  TChartPictures pics = chart_.Finish();
  page_->DrawPicture(pics.chart, s.height, s.width, s.top, s.left);
  if (apart && !pics.legend.empty())
    page_->DrawPicture(pics.legend, s.height, s.width_legend > 0 ? s.width_legend : s.width, s.top_legend,
                       s.left_legend);
}

// ---------------------------------------------------------------------------
// WATERMARK

void TViewParser::cmd_watermark() {
  std::string text, pages = "ALL";
  int direction = kWatermarkHorizontal, transparency = 0;
  for (const TViewAttr& a : ReadAttributes(tok_, 1, {"TEXT", "DIRECTION", "TRANSPARENCY", "PAGES"})) {
    const std::string v = to_upper(trim(a.value));
    if (a.name == "TEXT") text = a.value;
    if (a.name == "DIRECTION") {
      if (v == "HORIZONTAL") direction = kWatermarkHorizontal;
      if (v == "VERTICAL") direction = kWatermarkVertical;
      if (v == "BACKWARD") direction = kWatermarkBackward;
      if (v == "FORWARD") direction = kWatermarkForward;
    }
    if (a.name == "TRANSPARENCY") transparency = std::clamp(static_cast<int>(std::lround(length(a.value))), 0, 10);
    if (a.name == "PAGES") pages = a.value;
  }
  const bool all = to_upper(trim(pages)) == "ALL";
  page_->SetWatermark(text, direction, all ? "" : pages, all, transparency, font_);
}

// ---------------------------------------------------------------------------
// Stored objects at the end of every page

void TViewParser::draw_stored_objects() {
  // Indexes and copies: a stored PRINT that runs a band may store new objects.
  for (std::size_t i = 0; i < draws_.size(); ++i) draw_shape(TType_Draw(draws_[i]));
  for (std::size_t i = 0; i < images_.size(); ++i) {
    TType_Image& img = images_[i];
    draw_image(img);
  }
  const std::size_t count = stored_.size();
  for (std::size_t i = 0; i < count && i < stored_.size(); ++i) {
    const Stored s = stored_[i];
    switch (s.kind) {
      case Stored::Print:
        draw_print(TInst_Print(prints_[s.index]), s.region);
        break;
      case Stored::Init: {
        const TInst_Init init = inits_[s.index];
        vars_.Set(init.name, init.value);
        break;
      }
      case Stored::Memo:
        draw_memo(TInst_MEMO(memos_[s.index]), s.region);
        break;
    }
  }
  for (std::size_t i = 0; i < barcodes_.size(); ++i) draw_barcode(TType_BarCode(barcodes_[i]));
  for (std::size_t i = 0; i < qrcodes_.size(); ++i) draw_qrcode(TType_QRCode(qrcodes_[i]));
}

}  // namespace tessaly::report
