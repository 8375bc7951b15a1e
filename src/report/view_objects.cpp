/*
 * Turns the report's positioned objects (printed fields, memos, shapes, images, barcodes, QR
 * codes, charts, watermarks and variable setup) into page drawing calls on the shared
 * TViewContext. Each command method reads its attributes from the current tokens into a small
 * record. When the context's region code is nonzero the record is kept in a per-kind vector, and
 * DrawStored redraws it later; otherwise it is drawn at once. PRINT, MEMO and INITIALIZE records
 * also get an entry in stored_, so they replay in the order they were written. CHART and MEMO span
 * several calls, holding their partial state in chart_state_/chart_ and memo_ until EndChart or
 * EndMemo.
 */
#include "report/view_objects.hpp"

#include <algorithm>
#include <cmath>
#include <filesystem>

#include "common/text.hpp"
#include "report/number_picture.hpp"
#include "report/pictures/barcode.hpp"
#include "report/pictures/picture_loader.hpp"
#include "report/pictures/qr_code.hpp"
#include "common/text_charset.hpp"

namespace tessaly::report {

namespace fs = std::filesystem;

namespace {

/** Largest barcode, QR code or chart drawn, inches a side: pictures are drawn at 96
 *  pixels per inch, and a report must not claim gigabytes with one number. */
constexpr double kMaxPictureInches = 30;

// Negative sizes become 0 and anything over the cap is cut to it, e.g. a WIDTH of 45 inches is
// drawn 30 wide.
double PictureSide(double inches) { return std::clamp(inches, 0.0, kMaxPictureInches); }

// Yields '\0' for an empty value, so every sign test below fails and the value is read as an
// absolute length.
char Lead(std::string_view v) { return v.empty() ? '\0' : v.front(); }

/** The number after a leading "+", "-" or "*" of a relative value. */
double AfterSign(std::string_view v) { return ReadNumber(v.substr(1)); }

// Case-insensitive and trimmed; any other word, including an empty value, gives left alignment.
int AlignmentOf(std::string_view v) {
  const std::string u = ToUpper(Trim(v));
  if (u == "CENTER") return kAlignCenter;
  if (u == "RIGHT") return kAlignRight;
  return kAlignLeft;
}

}  // namespace

// The chart's messages go to the context log through the captured this pointer.
TViewObjects::TViewObjects(TViewContext& context)
    : ctx_(context), chart_([this](std::string_view message) { ctx_.Log(message); }) {}

// A leading "+" offsets downward from the region's top: the top margin in region 1, the footer's
// top in region 2, the current print position otherwise. A leading "-" counts up from the region's
// bottom and applies only in regions 1 and 2. In region 0 a "-" value falls through to
// ctx_.Length. The offset is divided by ctx_.units, so with units 2, "+1" moves 0.5.
double TViewObjects::ResolveTop(std::string_view top, int region) const {
  // Worked example: page height 11, bottom margin 0.5 and footer height 1 give a footer top of
  // 9.5, so "+0.25" resolves to 9.75 and "-0.25" to 9.25.
  const double footer_top = ctx_.page_height - ctx_.margin[3] - ctx_.footer_height;
  const char c = Lead(top);
  if (c == '+') {
    const double n = AfterSign(top) / ctx_.units;
    if (region == 1) return ctx_.margin[2] + n;
    if (region == 2) return footer_top + n;
    return ctx_.page.GetY() + n;
  }
  if (c == '-' && region != 0) {
    const double n = AfterSign(top) / ctx_.units;
    // In region 1 the bottom is the top margin plus header_height, e.g. margin 0.5, header 1.5 and
    // "-0.5" give 1.5.
    return region == 1 ? ctx_.margin[2] + ctx_.header_height - n : footer_top - n;
  }
  // No sign, or "-" in the body: an absolute position in the report's length units.
  return ctx_.Length(top);
}

// ---------------------------------------------------------------------------
// PRINT

void TViewObjects::Print() {
  // The text is the tag's second token; the top defaults to "0", an absolute zero.
  TInst_Print p;
  p.text = ctx_.tok.Token(2);
  p.top = "0";
  // The font in force now is copied, so a stored PRINT keeps it even after later FONT commands.
  p.font = ctx_.font;
  for (const TViewAttr& a :
       ReadAttributes(ctx_.tok, 2,
                      {"TOP", "LINE", "LEFT", "POSITION", "POS", "WIDTH", "HEIGHT", "ALIGN", "PIC", "PICTURE", "ANGLE",
                       "XLSCOL", "XLSCOLS", "XLSROW", "XLSROWS"})) {
    const std::string& n = a.name;
    // TOP stays a string because a relative top can only be resolved when drawing, against that
    // page's position.
    if (n == "TOP" || n == "LINE") p.top = a.value;
    if (n == "LEFT" || n == "POSITION" || n == "POS") p.left = ctx_.Length(a.value);
    if (n == "WIDTH") p.width = ctx_.Length(a.value);
    if (n == "HEIGHT") p.height = ctx_.Length(a.value);
    if (n == "ALIGN") p.alignment = AlignmentOf(a.value);
    if (n == "PIC" || n == "PICTURE") p.picture = a.value;
    // The last occurrence of an attribute wins, since each one simply overwrites the field.
    if (n == "ANGLE") p.angle = ReadInteger(a.value);
  }
  // In a header or footer the record goes to prints_, and its index goes to stored_ so DrawStored
  // replays it among MEMO and INITIALIZE in written order.
  const int region = ctx_.RegionCode();
  if (region != 0) {
    prints_.push_back(std::move(p));
    stored_.push_back(Stored{Stored::Kind::Print, region, prints_.size() - 1});
    return;
  }
  // A body PRINT resolves its top with region 0, so "+" counts from the current print position.
  DrawPrint(p, 0);
}

void TViewObjects::DrawPrint(const TInst_Print& p, int region) {
  // When the run_band hook finds a band named by the text, the band runs instead and nothing is
  // printed.
  if (ctx_.hooks.run_band && ctx_.hooks.run_band(p.text)) return;
  // Variables are expanded first, then the result passes through ctx_.Oem.
  std::string text = ctx_.Oem(ctx_.Expand(p.text));
  const double y = ResolveTop(p.top, region);
  if (!p.picture.empty()) {
    // COBOL's 9 and Z become digit positions, outside quoted text, which prints as written.
    std::string pic = p.picture;
    // Holds the open quote character, or 0 outside quotes.
    char quote = 0;
    for (char& c : pic) {
      if (quote != 0) {
        if (c == quote) quote = 0;
        continue;
      }
      if (c == '"' || c == '\'') quote = c;
      // Outside quotes, letters are upper-cased before the test, so "zz9.99" becomes "##0.00".
      c = ToUpper(c);
      if (c == '9') c = '0';
      if (c == 'Z') c = '#';
    }
    // The expanded text is read back as a number, using the report's decimal and thousands marks,
    // and reformatted through the converted picture.
    text = FormatNumberPicture(CellNumber(text, ctx_.decimal_point, ctx_.thousand_separator), pic, ctx_.decimal_point,
                               ctx_.thousand_separator);
  }
  // Spaces go from the side away from the alignment: left-aligned text loses trailing spaces,
  // centered text both, right-aligned text leading ones.
  if (p.alignment == kAlignLeft)
    text = std::string(TrimRight(text));
  else if (p.alignment == kAlignCenter)
    text = std::string(Trim(text));
  else
    text = std::string(TrimLeft(text));
  // The print position is restored at the end, so a PRINT never moves the flow of ordinary lines.
  const double saved_y = ctx_.page.GetY();
  ctx_.page.SetFont(p.font);
  // With a WIDTH the text is first fitted to that width.
  if (p.width > 0) text = ctx_.FitWidth(text, p.width);
  // The page gets ten times the ANGLE value, e.g. 45 is passed as 450.
  if (p.angle != 0) ctx_.page.SetAngle(p.angle * 10);
  const double x = ctx_.TextMargin() + p.left;
  // Only centered or right-aligned text with a width is laid out within the width; a negative top
  // leaves the current Y in place.
  if (p.alignment != kAlignLeft && p.width > 0) {
    if (y >= 0) ctx_.page.SetY(y);
    ctx_.page.WriteInWidth(text, p.alignment, p.width, x);
  } else {
    ctx_.page.WriteText(text, y, x);
  }
  // The angle and the context's own font are put back, since p.font may differ from the font now
  // in force.
  ctx_.page.SetAngle(0);
  ctx_.ApplyFont();
  ctx_.page.SetY(saved_y);
}

// ---------------------------------------------------------------------------
// MEMO

void TViewObjects::MemoText(std::string_view text) {
  // Each collected line ends in CR LF, including the last.
  memo_.text += text;
  memo_.text += "\r\n";
}

void TViewObjects::BeginMemo() {
  // Clearing the record keeps attributes of an earlier MEMO from leaking into this one.
  memo_ = TInst_MEMO{};
  memo_.top = "0";
  for (const TViewAttr& a : ReadAttributes(ctx_.tok, 1,
                                           {"TOP", "LINE", "LEFT", "POSITION", "POS", "WIDTH", "HEIGHT", "DELCR",
                                            "AUTOHEIGHT", "VAR", "NAME"})) {
    const std::string& n = a.name;
    if (n == "TOP" || n == "LINE") memo_.top = a.value;
    if (n == "LEFT" || n == "POSITION" || n == "POS") memo_.left = ctx_.Length(a.value);
    if (n == "WIDTH") memo_.width = ctx_.Length(a.value);
    if (n == "DELCR") memo_.del_cr = ReadFlag(a.value);
    if (n == "AUTOHEIGHT") memo_.auto_height = ReadFlag(a.value);
    if (n == "VAR") memo_.var = std::string(Trim(a.value));
    if (n == "NAME") memo_.name = std::string(Trim(a.value));
  }
  // The region is fixed when the MEMO opens, not when /MEMO arrives.
  memo_region_ = ctx_.RegionCode();
}

void TViewObjects::EndMemo() {
  // With VAR the collected text becomes a variable's value; a body memo with VAR is then not
  // drawn.
  if (!memo_.var.empty()) ctx_.vars.Set(memo_.var, memo_.text);
  if (memo_region_ == 0) {
    if (memo_.var.empty()) DrawMemo(memo_, 0);
    return;
  }
  // A header or footer memo is stored even when it also has VAR, and its variable is set just
  // once, here.
  memos_.push_back(std::move(memo_));
  stored_.push_back(Stored{Stored::Kind::Memo, memo_region_, memos_.size() - 1});
  // memo_ was moved from, so it is reset before the next MEMO.
  memo_ = TInst_MEMO{};
}

void TViewObjects::DrawMemo(const TInst_MEMO& m, int region) {
  // NAME names a variable whose value, when the variable exists at draw time, replaces the
  // collected text; a stored memo therefore shows the value current at each page end.
  std::string text = !m.name.empty() && ctx_.vars.Find(m.name) >= 0 ? ctx_.vars.Get(m.name) : m.text;
  text = ctx_.Oem(std::move(text));
  const double y = ResolveTop(m.top, region);
  const double left = ctx_.TextMargin() + m.left;
  // The right edge is left plus WIDTH, and the height is fixed unless AUTOHEIGHT is set.
  ctx_.page.WriteMemo(text, !m.auto_height, m.del_cr, false, y, left + m.width, left);
}

// ---------------------------------------------------------------------------
// DRAW

void TViewObjects::Draw() {
  TType_Draw d;
  // A DRAW that names no shape repeats the last shape drawn, a box at first.
  d.shape = last_shape_;
  int start = 1;
  // Maps LINE to 1, BOX to 2 and ROUNDRECT to 3; any other word gives 0, meaning not a shape.
  auto shape_of = [](const std::string& v) {
    const std::string u = ToUpper(Trim(v));
    return u == "LINE" ? 1 : u == "BOX" ? 2 : u == "ROUNDRECT" ? 3 : 0;
  };
  // When the second token is a shape word, attribute reading starts after it.
  if (const int s = shape_of(ctx_.tok.Token(2)); s != 0) d.shape = s, start = 2;
  d.attrs = ReadAttributes(ctx_.tok, start,
                           {"TOP", "LEFT", "WIDTH", "HEIGHT", "RIGHT", "BOTTOM", "ROUND", "BORDER", "COLOR", "BGCOLOR",
                            "TYPE", "XLSCOL", "XLSCOLS", "XLSROW", "XLSROWS"});
  // A TYPE attribute naming a shape overrides the word, and the last such TYPE wins.
  for (const TViewAttr& a : d.attrs)
    if (a.name == "TYPE" && shape_of(a.value) != 0) d.shape = shape_of(a.value);
  last_shape_ = d.shape;
  // Attributes are kept unexpanded, so a stored shape expands its variables again on every page.
  d.region = ctx_.RegionCode();
  // Stored shapes go to draws_, not stored_, so DrawStored draws them before any stored PRINT.
  // Outside the body and every region they are dropped.
  if (d.region != 0)
    draws_.push_back(std::move(d));
  else if (ctx_.region == TViewRegion::Body)
    DrawShape(d);
}

// Attributes apply in written order, and that order matters. LEFT=1 WIDTH=2 sets left to the
// object margin plus 1 and right to left plus 2. With WIDTH first, right is 0+2, and the later
// LEFT keeps it because right is no longer 0.
void TViewObjects::DrawShape(const TType_Draw& d) {
  // Without ROUND, a round box gets corners of 0.3.
  double left = 0, top = 0, right = 0, bottom = 0, corner = 0.3;
  int border = 1;
  TRpColor color = kBlack, background = kWhite;
  const double footer_top = ctx_.page_height - ctx_.margin[3] - ctx_.footer_height;
  for (const TViewAttr& a : d.attrs) {
    const std::string v = ctx_.Expand(a.value);
    const char c = Lead(v);
    // The signed offset after "+", "-" or "*", divided by the units; 0 for unsigned values.
    const double rel = (c == '+' || c == '-' || c == '*') ? AfterSign(v) / ctx_.units : 0;
    const std::string& n = a.name;
    if (n == "TOP") {
      if (c == '+')
        top = d.region == 1 ? ctx_.margin[2] + rel : d.region == 2 ? footer_top + rel : ctx_.page.GetY() + rel;
      else if (c == '-')
        top = ctx_.page.GetY() - rel;
      else if (c == '*')
        top = ctx_.margin[2] + rel;
      else
        top = ctx_.Length(v);
      // Without HEIGHT or BOTTOM the bottom equals the top, so a LINE with only TOP and LEFT/WIDTH
      // is horizontal.
      if (bottom == 0) bottom = top;
    } else if (n == "LEFT") {
      // "+" counts from the left margin; otherwise the length is added to the object margin.
      left = c == '+' ? ctx_.margin[0] + rel : ctx_.ObjectMargin() + ctx_.Length(v);
      if (right == 0) right = left;
    } else if (n == "WIDTH") {
      // "-" measures from the right margin: page width 8.5, right margin 0.5 and "-1" give a right
      // edge of 7.
      right = c == '-' ? ctx_.page_width - ctx_.margin[1] - rel : left + ctx_.Length(v);
    } else if (n == "HEIGHT") {
      // "-" likewise measures up from the bottom margin.
      bottom = c == '-' ? ctx_.page_height - ctx_.margin[3] - rel : top + ctx_.Length(v);
    } else if (n == "RIGHT") {
      right = ctx_.ObjectMargin() + ctx_.Length(v);
    } else if (n == "BOTTOM") {
      bottom = ctx_.Length(v);
    } else if (n == "ROUND") {
      corner = ctx_.Length(v);
    } else if (n == "BORDER") {
      // Border width is held to 0..1000.
      border = std::clamp(ReadInteger(v), 0, 1000);
    } else if (n == "COLOR") {
      color = ParseColor(v);
    } else if (n == "BGCOLOR") {
      background = ParseColor(v);
    }
  }
  // Shape 1 is a line and 3 a rounded box; anything else is a box, filled only when BGCOLOR
  // differs from white.
  if (d.shape == 1)
    ctx_.page.DrawLine(left, top, right, bottom, border, color);
  else if (d.shape == 3)
    ctx_.page.DrawRoundBox(left, top, right, bottom, corner, border, color, background);
  else if (background == kWhite)
    ctx_.page.DrawBox(left, top, right, bottom, border, color);
  else
    ctx_.page.DrawFilledBox(left, top, right, bottom, border, color, background);
}

// ---------------------------------------------------------------------------
// IMG

void TViewObjects::Image(const fs::path& program_dir, const TAllowedFolders& allowed_folders) {
  // Unlike DRAW, the image's attributes are expanded once, here.
  TType_Image img;
  img.top = img.left = img.width = img.height = "";
  std::string src;
  for (const TViewAttr& a : ReadAttributes(ctx_.tok, 1,
                                           {"TOP", "LEFT", "WIDTH", "HEIGHT", "SRC", "BORDER", "XLSCOL", "XLSCOLS",
                                            "XLSROW", "XLSROWS"})) {
    if (a.name == "TOP") img.top = ctx_.Expand(a.value);
    if (a.name == "LEFT") img.left = ctx_.Expand(a.value);
    if (a.name == "WIDTH") img.width = ctx_.Expand(a.value);
    if (a.name == "HEIGHT") img.height = ctx_.Expand(a.value);
    if (a.name == "SRC") src = std::string(Trim(ctx_.Expand(a.value)));
  }
  // Nothing happens without SRC, or when no region is open.
  if (src.empty() || ctx_.region == TViewRegion::None) return;
  std::error_code ec;
  fs::path file = src;
  // The path is tried as given, then relative to the program directory.
  if (!fs::is_regular_file(file, ec)) file = program_dir / src;
  if (!fs::is_regular_file(file, ec)) return;
  // Only a file that resolves inside the allowed folders is loaded; a refusal goes to the refused
  // hook, which logs it.
  const std::optional<fs::path> allowed = allowed_folders.Resolve(file);
  if (!allowed) {
    if (ctx_.hooks.refused) ctx_.hooks.refused("IMG", file);
    return;
  }
  // The extension tells the loader the picture's format.
  TPictureResult picture = LoadPicture(*allowed, file.extension().string());
  if (!picture.Ok()) {
    ctx_.Log("Picture " + file.string() + ": " + picture.error);
    return;
  }
  // The resolved path is kept so DrawImage can check the file still exists on later pages.
  img.file = *allowed;
  img.bitmap = std::move(picture.image);
  img.region = ctx_.RegionCode();
  if (img.region == 0) {
    DrawImage(img);
    return;
  }
  images_.push_back(std::move(img));
}

// A stored image whose file has gone is skipped, although its bitmap is already loaded.
void TViewObjects::DrawImage(TType_Image& img) {
  std::error_code ec;
  if (img.region != 0 && !fs::exists(img.file, ec)) return;
  const TPictureSize natural = PictureNaturalSize(img.bitmap);
  // An empty size uses the picture's natural size, "50%" half of it (a natural 4 gives 2),
  // anything else a length.
  auto size = [&](const std::string& v, double nat) {
    if (Trim(v).empty()) return nat;
    if (Trim(v).back() == '%') return nat * ReadNumber(v) / 100.0;
    return ctx_.Length(v);
  };
  const double w = size(img.width, natural.width);
  const double h = size(img.height, natural.height);
  double top = 0;
  // "+" offsets from the region's top, as ResolveTop does; an empty top stays 0.
  if (Lead(img.top) == '+') {
    const double n = AfterSign(img.top) / ctx_.units;
    top = img.region == 1   ? ctx_.margin[2] + n
          : img.region == 2 ? ctx_.page_height - ctx_.margin[3] - ctx_.footer_height + n
                            : ctx_.page.GetY() + n;
  } else if (!img.top.empty()) {
    top = ctx_.Length(img.top);
  }
  double left = 0;
  if (Lead(img.left) == '+') {
    // A "+" left is an offset from the page edge, not from a margin.
    left = AfterSign(img.left) / ctx_.units;
  } else if (ctx_.Length(img.left) != 0) {
    left = ctx_.ObjectMargin() + ctx_.Length(img.left);
  } else if (ctx_.center) {
    // Centered: page width 8.5 and image width 2 give a left of 3.25.
    left = ctx_.page_width / 2 - w / 2;
  } else if (ctx_.right) {
    left = ctx_.page_width - ctx_.margin[1] - w;
  } else {
    left = ctx_.TextMargin() + 0.03;
  }
  // The previous cache index is passed in and the returned one kept in img, so a stored image
  // hands its earlier index back on each page.
  img.cache_index = ctx_.page.DrawPicture(img.bitmap, h, w, top, left, img.cache_index);
}

// ---------------------------------------------------------------------------
// BARCODE and QRCODE

void TViewObjects::Barcode() {
  // VALUE is upper-cased here and expanded only when drawing.
  TType_BarCode b;
  b.top = "0";
  for (const TViewAttr& a :
       ReadAttributes(ctx_.tok, 1, {"TOP", "LEFT", "WIDTH", "HEIGHT", "TYPE", "VALUE", "ANGLE"})) {
    if (a.name == "TOP") b.top = a.value;
    if (a.name == "LEFT") b.left = ctx_.Length(a.value);
    // Width and height are capped by PictureSide.
    if (a.name == "WIDTH") b.width = PictureSide(ctx_.Length(a.value));
    if (a.name == "HEIGHT") b.height = PictureSide(ctx_.Length(a.value));
    if (a.name == "TYPE") b.type = ToUpper(Trim(a.value));
    if (a.name == "VALUE") b.value = ToUpper(a.value);
    if (a.name == "ANGLE") b.angle = ReadInteger(a.value);
  }
  b.region = ctx_.RegionCode();
  // As with DRAW, a barcode outside the body and every region is dropped.
  if (b.region != 0)
    barcodes_.push_back(std::move(b));
  else if (ctx_.region == TViewRegion::Body)
    DrawBarcode(b);
}

void TViewObjects::DrawBarcode(const TType_BarCode& b) {
  const std::string value(Trim(ctx_.Expand(b.value)));
  // An empty value after expansion draws nothing.
  if (value.empty()) return;
  // Barcodes hold bytes: the Windows-1252 bytes they always held, whichever encoding
  // the report came in.
  TPictureResult pic = MakeBarcode(TBarcodeRequest{Utf8ToCp1252(value), b.type, b.width, b.height, b.angle});
  if (!pic.Ok()) {
    ctx_.Log("Barcode " + value + ": " + pic.error);
    return;
  }
  // A "+" top is relative to the current print position in every region, unlike PRINT and IMG.
  const double top = Lead(b.top) == '+' ? ctx_.page.GetY() + AfterSign(b.top) / ctx_.units : ctx_.Length(b.top);
  ctx_.page.DrawPicture(pic.image, b.height, b.width, top, ctx_.ObjectMargin() + b.left);
}

// ENCODING keeps the record's default unless the tag gives one.
void TViewObjects::QrCode() {
  TType_QRCode q;
  q.top = "0";
  for (const TViewAttr& a : ReadAttributes(ctx_.tok, 1,
                                           {"TOP", "LEFT", "WIDTH", "HEIGHT", "VALUE", "ENCODING", "LFESC",
                                            "CRESC"})) {
    if (a.name == "TOP") q.top = a.value;
    if (a.name == "LEFT") q.left = ctx_.Length(a.value);
    if (a.name == "WIDTH") q.width = PictureSide(ctx_.Length(a.value));
    if (a.name == "HEIGHT") q.height = PictureSide(ctx_.Length(a.value));
    if (a.name == "VALUE") q.value = a.value;
    if (a.name == "ENCODING") q.encoding = ToUpper(Trim(a.value));
    if (a.name == "LFESC") q.lf_escape = a.value;
    if (a.name == "CRESC") q.cr_escape = a.value;
  }
  q.region = ctx_.RegionCode();
  if (q.region != 0)
    qrcodes_.push_back(std::move(q));
  else if (ctx_.region == TViewRegion::Body)
    DrawQrCode(q);
}

void TViewObjects::DrawQrCode(const TType_QRCode& q) {
  std::string value(Trim(ctx_.Expand(q.value)));
  // The line-feed and carriage-return escapes are applied after expansion, so the emptiness test
  // sees the final text.
  value = ApplyQrEscapes(value, Trim(q.lf_escape), Trim(q.cr_escape));
  if (value.empty()) return;
  TPictureResult pic = MakeQrCode(TQrRequest{value, q.encoding, q.width, q.height});
  if (!pic.Ok()) {
    ctx_.Log("QR code: " + pic.error);
    return;
  }
  const double top = Lead(q.top) == '+' ? ctx_.page.GetY() + AfterSign(q.top) / ctx_.units : ctx_.Length(q.top);
  ctx_.page.DrawPicture(pic.image, q.height, q.width, top, ctx_.ObjectMargin() + q.left);
}

// ---------------------------------------------------------------------------
// CHART

void TViewObjects::Chart() {
  // One chart is built over several CHART tags; only /CHART draws it.
  const std::vector<TViewAttr> attrs =
      ReadAttributes(ctx_.tok, 1,
                     {"TOP", "LEFT", "WIDTH", "HEIGHT", "TYPE", "TITLE", "SERIE", "VALUE", "LEGEND", "SHOWLEGEND",
                      "TOPLEGEND", "LEFTLEGEND", "WIDTHLEGEND", "NDX", "YRANGE", "YMAXRANGES"});
  // chart_state_ persists between tags until the next TYPE.
  ChartState& s = chart_state_;
  bool has_value = false;
  int ndx = 0;
  // Size is read before TYPE is handled, so a TYPE starts the chart at this tag's size whatever
  // the attribute order.
  for (const TViewAttr& a : attrs) {
    if (a.name == "WIDTH") s.width = PictureSide(ctx_.Length(a.value));
    if (a.name == "HEIGHT") s.height = PictureSide(ctx_.Length(a.value));
    if (a.name == "VALUE") has_value = true;
    if (a.name == "NDX") ndx = ReadInteger(a.value);
  }
  for (const TViewAttr& a : attrs)
    if (a.name == "TYPE") {
      chart_.Start(a.value, s.width, s.height);
      s.started = true;
      // A new chart forgets any separate legend placement.
      s.top_legend = s.left_legend = s.width_legend = 0;
    }
  // The chart takes the font name and colour in force at each tag.
  chart_.SetFont(ctx_.font.name, TChartColour{ctx_.font.color.r, ctx_.font.color.g, ctx_.font.color.b});
  for (const TViewAttr& a : attrs) {
    const std::string& n = a.name;
    if (n == "TITLE") chart_.SetTitle(ctx_.Expand(a.value));
    if (n == "SERIE") chart_.AddSerie(ctx_.Expand(a.value));
    if (n == "VALUE") chart_.AddValue(CellNumber(ctx_.Expand(a.value), ctx_.decimal_point, ctx_.thousand_separator));
    if (n == "LEGEND") {
      std::string text = ctx_.Oem(ctx_.Expand(a.value));
      // A LEGEND with NDX, in a tag with no VALUE, labels item NDX; otherwise it labels the
      // current item.
      if (!has_value && ndx > 0)
        chart_.SetLegendAt(ndx, std::move(text));
      else
        chart_.SetLegend(std::move(text));
    }
    if (n == "TOP") {
      // A "+" top counts from the current print position at this tag; a "+" left counts from the
      // page edge.
      s.top = Lead(a.value) == '+' ? ctx_.page.GetY() + AfterSign(a.value) / ctx_.units : ctx_.Length(a.value);
    }
    if (n == "LEFT") {
      s.left = Lead(a.value) == '+' ? AfterSign(a.value) / ctx_.units : ctx_.ObjectMargin() + ctx_.Length(a.value);
    }
    if (n == "SHOWLEGEND") chart_.SetShowLegend(ReadFlag(a.value));
    if (n == "TOPLEGEND") s.top_legend = ctx_.Length(a.value);
    if (n == "LEFTLEGEND") s.left_legend = ctx_.Length(a.value);
    if (n == "WIDTHLEGEND") s.width_legend = ctx_.Length(a.value);
    // YRANGE is kept non-negative and YMAXRANGES within 0..1000.
    if (n == "YRANGE") chart_.SetYStep(std::max(0, ReadInteger(a.value)));
    if (n == "YMAXRANGES") chart_.SetYSteps(std::clamp(ReadInteger(a.value), 0, 1000));
  }
}

void TViewObjects::EndChart() {
  ChartState& s = chart_state_;
  // /CHART before any TYPE draws nothing.
  if (!s.started) return;
  // Giving either legend coordinate draws the legend as its own picture, as wide as WIDTHLEGEND
  // or, without it, the chart, and as tall as the chart.
  const bool apart = s.top_legend != 0 || s.left_legend != 0;
  chart_.SetLegendApart(apart, s.width_legend);
  TChartPictures pics = chart_.Finish();
  ctx_.page.DrawPicture(pics.chart, s.height, s.width, s.top, s.left);
  if (apart && !pics.legend.empty())
    ctx_.page.DrawPicture(pics.legend, s.height, s.width_legend > 0 ? s.width_legend : s.width, s.top_legend,
                       s.left_legend);
}

// ---------------------------------------------------------------------------
// WATERMARK

void TViewObjects::Watermark() {
  // Defaults: every page, horizontal, transparency 0.
  std::string text, pages = "ALL";
  int direction = kWatermarkHorizontal, transparency = 0;
  for (const TViewAttr& a : ReadAttributes(ctx_.tok, 1, {"TEXT", "DIRECTION", "TRANSPARENCY", "PAGES"})) {
    const std::string v = ToUpper(Trim(a.value));
    if (a.name == "TEXT") text = a.value;
    // An unknown DIRECTION keeps the value already set.
    if (a.name == "DIRECTION") {
      if (v == "HORIZONTAL") direction = kWatermarkHorizontal;
      if (v == "VERTICAL") direction = kWatermarkVertical;
      if (v == "BACKWARD") direction = kWatermarkBackward;
      if (v == "FORWARD") direction = kWatermarkForward;
    }
    // TRANSPARENCY is read as a length, rounded and held to 0..10; "3.6" with units 1 gives 4.
    if (a.name == "TRANSPARENCY") transparency = std::clamp(static_cast<int>(std::lround(ctx_.Length(a.value))), 0, 10);
    if (a.name == "PAGES") pages = a.value;
  }
  // PAGES=ALL passes an empty page list with the all flag set; anything else is passed as written.
  const bool all = ToUpper(Trim(pages)) == "ALL";
  ctx_.page.SetWatermark(text, direction, all ? "" : pages, all, transparency, ctx_.font);
}

// ---------------------------------------------------------------------------
// INITIALIZE

void TViewObjects::Initialize() {
  // The variable name is the second token, and the last VALUE wins.
  TInst_Init init{ctx_.tok.Token(2), {}};
  for (const TViewAttr& a : ReadAttributes(ctx_.tok, 2, {"VALUE"})) init.value = a.value;
  // In the body the variable is set at once. Elsewhere it is stored and set again each time
  // DrawStored runs, which resets it for every page.
  if (ctx_.region == TViewRegion::Body) {
    ctx_.vars.Set(init.name, init.value);
    return;
  }
  inits_.push_back(std::move(init));
  stored_.push_back(Stored{Stored::Kind::Init, ctx_.RegionCode(), inits_.size() - 1});
}

// ---------------------------------------------------------------------------
// Stored objects at the end of every page

void TViewObjects::DrawStored() {
  // Indexes and copies: a stored PRINT that runs a band may store new objects.
  for (std::size_t i = 0; i < draws_.size(); ++i) DrawShape(TType_Draw(draws_[i]));
  // Images are taken by reference so DrawImage can update their cache index.
  for (std::size_t i = 0; i < images_.size(); ++i) {
    TType_Image& img = images_[i];
    DrawImage(img);
  }
  // Entries stored while this loop runs (by a band a PRINT starts) wait for the next page, and the
  // size test guards the index.
  const std::size_t count = stored_.size();
  for (std::size_t i = 0; i < count && i < stored_.size(); ++i) {
    // The entry and each record are copied because drawing may grow these vectors and move their
    // elements.
    const Stored s = stored_[i];
    switch (s.kind) {
      case Stored::Kind::Print:
        DrawPrint(TInst_Print(prints_[s.index]), s.region);
        break;
      case Stored::Kind::Init: {
        const TInst_Init init = inits_[s.index];
        ctx_.vars.Set(init.name, init.value);
        break;
      }
      case Stored::Kind::Memo:
        DrawMemo(TInst_MEMO(memos_[s.index]), s.region);
        break;
    }
  }
  // Barcodes and QR codes come last, after every PRINT, MEMO and INITIALIZE.
  for (std::size_t i = 0; i < barcodes_.size(); ++i) DrawBarcode(TType_BarCode(barcodes_[i]));
  for (std::size_t i = 0; i < qrcodes_.size(); ++i) DrawQrCode(TType_QRCode(qrcodes_[i]));
}

}  // namespace tessaly::report
