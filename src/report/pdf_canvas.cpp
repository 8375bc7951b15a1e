/*
 * Draws report shapes, text and images on the current PDF page by appending content-stream
 * operators to the page string held by file_. Callers give coordinates in twips measured down from
 * the top. Px and Py turn them into points measured up from the current page's bottom. The pen,
 * brush and font fields set before a call decide the dash, width, colours and paint operator.
 * Images are stored in the file and referenced by index, so DrawStoredImage can place one again
 * without storing it twice.
 */
#include "report/pdf_canvas.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <stdexcept>
#include <vector>

#include "report/pdf_file.hpp"
#include "report/pdf_image.hpp"
#include "report/pdf_number.hpp"
#include "report/pdf_xref.hpp"

namespace tessaly::report {
namespace {

// Each number is written by AppendFixed2 followed by a space, then the operator name and CRLF.
void Op(std::string& out, std::initializer_list<double> numbers, std::string_view name) {
  for (double n : numbers) {
    AppendFixed2(out, n);
    out += ' ';
  }
  out.append(name);
  out += "\r\n";
}

void ColorOp(std::string& out, TRpColor c, std::string_view name) {
  AppendColor(out, c);
  out += ' ';
  out.append(name);
  out += "\r\n";
}

// The default "[] 0 d" returns to a solid line, because a dash set for an earlier shape stays in
// the PDF graphics state.
std::string_view DashPattern(int style) {
  switch (style) {
    case kPenDash: return "[16 8] 0 d";
    case kPenDot: return "[3] 0 d";
    case kPenDashDot: return "[8 7 2 7] 0 d";
    case kPenDashDotDot: return "[8 4 2 4 2 4] 0 d";
    default: return "[] 0 d";
  }
}

}  // namespace

std::string& TRpPDFCanvas::Page() { return file_.CurrentPage(); }

double TRpPDFCanvas::Px(double x) const { return TwipsToPoints(x); }
// The y axis is flipped: a twip offset from the top becomes points above the page bottom.
double TRpPDFCanvas::Py(double y) const { return TwipsToPoints(file_.CurrentPageHeight() - y); }

void TRpPDFCanvas::StrokeSettings(std::string& out) {
  out += DashPattern(pen_style);
  out += "\r\n";
  // A pen width below 1 is written as 1 twip, because a PDF width of 0 means the thinnest line the
  // device can draw.
  Op(out, {TwipsToPoints(std::max(pen_width, 1))}, "w");
  ColorOp(out, pen_color, "RG");
}

// Clear pen and brush together end the path unpainted (n); otherwise the path is stroked (S),
// filled (f) or both (B).
void TRpPDFCanvas::Paint(std::string& out) {
  const bool no_pen = pen_style == kPenClear;
  const bool no_brush = brush_style == kBrushClear;
  if (no_pen && no_brush)
    out += "n\r\n";
  else if (no_brush)
    out += "S\r\n";
  else if (no_pen)
    out += "f\r\n";
  else
    out += "B\r\n";
}

void TRpPDFCanvas::Line(int x1, int y1, int x2, int y2) {
  std::string& out = Page();
  if (pen_style == kPenClear) return;
  out += DashPattern(pen_style);
  // Round caps (1 J), so dotted and dashed ends are rounded.
  out += "\r\n1 J\r\n";
  Op(out, {TwipsToPoints(std::max(pen_width, 1))}, "w");
  ColorOp(out, pen_color, "RG");
  ColorOp(out, pen_color, "rg");
  Op(out, {Px(x1), Py(y1)}, "m");
  Op(out, {Px(x2), Py(y2)}, "l");
  out += "S\r\n";
}

void TRpPDFCanvas::Rectangle(int left, int top, int right, int bottom) {
  std::string& out = Page();
  StrokeSettings(out);
  ColorOp(out, brush_color, "rg");
  // The re operator takes the lower-left corner, which is the flipped bottom, and a height going
  // up.
  Op(out, {Px(left), Py(bottom), TwipsToPoints(right - left), TwipsToPoints(bottom - top)}, "re");
  Paint(out);
}

void TRpPDFCanvas::RoundRect(int left, int top, int right, int bottom, int rx, int ry) {
  std::string& out = Page();
  // The sides are ordered first, so each radius can be held to half of its side.
  if (left > right) std::swap(left, right);
  if (top > bottom) std::swap(top, bottom);
  rx = std::clamp(rx, 0, (right - left) / 2);
  ry = std::clamp(ry, 0, (bottom - top) / 2);
  StrokeSettings(out);
  ColorOp(out, brush_color, "rg");
  const double x0 = Px(left), x1 = Px(right), yt = Py(top), yb = Py(bottom);
  const double rxp = TwipsToPoints(rx), ryp = TwipsToPoints(ry);
  // Each corner is one curve whose second control point is the corner itself.
  Op(out, {x0 + rxp, yt}, "m");
  Op(out, {x1 - rxp, yt}, "l");
  Op(out, {x1, yt, x1, yt - ryp}, "v");
  Op(out, {x1, yb + ryp}, "l");
  Op(out, {x1, yb, x1 - rxp, yb}, "v");
  Op(out, {x0 + rxp, yb}, "l");
  Op(out, {x0, yb, x0, yb + ryp}, "v");
  Op(out, {x0, yt - ryp}, "l");
  Op(out, {x0, yt, x0 + rxp, yt}, "v");
  out += "h\r\n";
  Paint(out);
}

// Under- and strike-out lines are solid, with round caps and a width of one tenth of the font
// size.
void TRpPDFCanvas::DrawTextLine(std::string& out, double x, double y, double dx, double dy) {
  out += "[] 0 d\r\n1 J\r\n";
  Op(out, {font.size / 10.0}, "w");
  ColorOp(out, font.color, "RG");
  ColorOp(out, font.color, "rg");
  Op(out, {x, y}, "m");
  Op(out, {x + dx, y + dy}, "l");
  out += "S\r\n";
}

void TRpPDFCanvas::TextOut(int x, int y, int rotation, std::string_view text) {
  std::string& out = Page();
  const double size = font.size;
  // Rotation is in tenths of a degree, so 900 is 90 degrees.
  const double angle = rotation / 10.0 * std::numbers::pi / 180.0;
  const double c = rotation == 0 ? 1.0 : std::cos(angle);
  const double s = rotation == 0 ? 0.0 : std::sin(angle);
  const double left = Px(x), top = Py(y);
  // Offsets below the top of the text, turned with it: (0, -d) becomes (d sin, -d cos).
  auto at = [&](double along, double down) {
    // At 900 (c about 0, s = 1), at(0, d) is (left + d, top), so the text's "down" points to the
    // right of the page.
    return std::pair<double, double>{left + along * c + down * s, top + along * s - down * c};
  };

  TRpTTFontData* tt = font.kind >= kFontTrueType ? &file_.Truetype(font) : nullptr;

  // The baseline lies one font size below the top that the caller gives.
  auto [bx, by] = at(0, size);
  if (rotation != 0) {
    out += "q\r\n";
    // The origin is moved to the baseline and the axes are then turned, so the text later starts
    // at "0 0 Td".
    Op(out, {1, 0, 0, 1, bx, by}, "cm");
    // Four decimals keep long rotated texts on their line.
    for (double v : {c, s, -s, c}) {
      AppendFixed(out, v, 4);
      out += ' ';
    }
    out += "0 0 cm\r\n";
  }
  out += "BT\r\n/";
  const double base_x = bx, base_y = by;  // a lambda cannot take a structured binding
  // Each piece selects its own font, and only the first sets colour and position; each Tj after it
  // continues where the previous text ended.
  auto piece = [&](TRpTTFontData* piece_tt, std::string_view piece_text, bool first) {
    if (!first) out += "\r\n/";
    if (piece_tt) {
      out += piece_tt->Resource();
    } else {
      out += 'F';
      AppendInt(out, StandardFontIndex(font));
    }
    out += ' ';
    AppendFixed2(out, size);
    out += " Tf\r\n";
    if (first) {
      ColorOp(out, font.color, "rg");
      if (rotation != 0)
        out += "0 0 Td\r\n";
      else
        Op(out, {base_x, base_y}, "Td");
    }
    if (piece_tt) {
      out += '<';
      out += piece_tt->EncodeText(piece_text);
      out += "> Tj";
    } else {
      out += '(';
      // Standard fonts get the text as Windows-1252 bytes.
      if (HasHighBytes(piece_text))
        AppendPdfLiteral(out, Utf8ToCp1252(piece_text));
      else
        AppendPdfLiteral(out, piece_text);
      out += ") Tj";
    }
  };
  // Text without high bytes is one piece in the main font.
  if (!HasHighBytes(text)) {
    piece(tt, text, true);
  } else {
    // Text the font draws whole is one piece, written as it always was; characters it
    // lacks go in pieces of their own, each in the embedded font that has them.
    const std::vector<TRpGDIInfoProvider::Run> runs = file_.Fonts().Runs(font, text);
    for (std::size_t i = 0; i < runs.size(); ++i)
      piece(runs[i].face ? &file_.FallbackFont(*runs[i].face) : tt, runs[i].text, i == 0);
  }
  out += "\r\nET\r\n";
  if (rotation != 0) out += "Q\r\n";

  if (font.underline || font.strike_out) {
    // The line is as long as the unrotated text and runs along the text's direction (c, s).
    const double width = TwipsToPoints(file_.Fonts().TextWidth(font, text));
    if (font.underline) {
      auto [ux, uy] = at(0, size * 1.1);
      DrawTextLine(out, ux, uy, width * c, width * s);
    }
    if (font.strike_out) {
      auto [sx, sy] = at(0, size * 0.72);
      DrawTextLine(out, sx, sy, width * c, width * s);
    }
  }
}

int TRpPDFCanvas::DrawImage(const TRpRect& rect, std::string jpeg) {
  Page();
  auto info = ReadJpegInfo(jpeg);
  // Anything ReadJpegInfo rejects throws; otherwise the bytes are moved into the stored image.
  if (!info) throw std::runtime_error("cannot use an image that is not a JPEG stream");
  info->jpeg = std::move(jpeg);
  int index = file_.AddImage(std::move(*info));
  DrawStoredImage(rect, index);
  return index;
}

void TRpPDFCanvas::DrawStoredImage(const TRpRect& rect, int index) {
  std::string& out = Page();
  // An index outside the stored images throws before anything is written.
  if (index < 0 || index >= file_.ImageCount()) throw std::out_of_range("cannot draw an unknown image");
  const double x = Px(rect.left), y = Py(rect.bottom);
  const double w = TwipsToPoints(rect.right - rect.left), h = TwipsToPoints(rect.bottom - rect.top);
  out += "q\r\n";
  // The path clips to the rectangle (W) without painting it (n). The two cm operators then map the
  // image's unit square onto the rectangle, and Q restores the clip.
  Op(out, {x, y, w, h}, "re W n");
  Op(out, {1, 0, 0, 1, x, y}, "cm");
  Op(out, {w, 0, 0, h, 0, 0}, "cm");
  out += "/Im";
  AppendInt(out, index);
  out += " Do\r\nQ\r\n";
}

TRpSize TRpPDFCanvas::TextExtent(std::string_view text) {
  return TRpSize{file_.Fonts().TextWidth(font, text), file_.Fonts().CellHeight(font)};
}

}  // namespace tessaly::report
