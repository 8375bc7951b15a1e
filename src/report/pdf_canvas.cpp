#include "report/pdf_canvas.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <stdexcept>

#include "report/pdf_file.hpp"
#include "report/pdf_image.hpp"
#include "report/pdf_number.hpp"
#include "report/pdf_xref.hpp"

namespace tessaly::report {
namespace {

void op(std::string& out, std::initializer_list<double> numbers, std::string_view name) {
  for (double n : numbers) {
    append_fixed2(out, n);
    out += ' ';
  }
  out.append(name);
  out += "\r\n";
}

void color_op(std::string& out, TRpColor c, std::string_view name) {
  append_color(out, c);
  out += ' ';
  out.append(name);
  out += "\r\n";
}

std::string_view dash_pattern(int style) {
  switch (style) {
    case kPenDash: return "[16 8] 0 d";
    case kPenDot: return "[3] 0 d";
    case kPenDashDot: return "[8 7 2 7] 0 d";
    case kPenDashDotDot: return "[8 4 2 4 2 4] 0 d";
    default: return "[] 0 d";
  }
}

}  // namespace

std::string& TRpPDFCanvas::page() { return file_.current_page(); }

double TRpPDFCanvas::px(double x) const { return twips_to_points(x); }
double TRpPDFCanvas::py(double y) const { return twips_to_points(file_.current_page_height() - y); }

void TRpPDFCanvas::stroke_settings(std::string& out) {
  out += dash_pattern(pen_style);
  out += "\r\n";
  op(out, {twips_to_points(std::max(pen_width, 1))}, "w");
  color_op(out, pen_color, "RG");
}

void TRpPDFCanvas::paint(std::string& out) {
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
  std::string& out = page();
  if (pen_style == kPenClear) return;
  out += dash_pattern(pen_style);
  out += "\r\n1 J\r\n";
  op(out, {twips_to_points(std::max(pen_width, 1))}, "w");
  color_op(out, pen_color, "RG");
  color_op(out, pen_color, "rg");
  op(out, {px(x1), py(y1)}, "m");
  op(out, {px(x2), py(y2)}, "l");
  out += "S\r\n";
}

void TRpPDFCanvas::Rectangle(int left, int top, int right, int bottom) {
  std::string& out = page();
  stroke_settings(out);
  color_op(out, brush_color, "rg");
  op(out, {px(left), py(bottom), twips_to_points(right - left), twips_to_points(bottom - top)}, "re");
  paint(out);
}

void TRpPDFCanvas::RoundRect(int left, int top, int right, int bottom, int rx, int ry) {
  std::string& out = page();
  if (left > right) std::swap(left, right);
  if (top > bottom) std::swap(top, bottom);
  rx = std::clamp(rx, 0, (right - left) / 2);
  ry = std::clamp(ry, 0, (bottom - top) / 2);
  stroke_settings(out);
  color_op(out, brush_color, "rg");
  const double x0 = px(left), x1 = px(right), yt = py(top), yb = py(bottom);
  const double rxp = twips_to_points(rx), ryp = twips_to_points(ry);
  // Each corner is one curve whose second control point is the corner itself.
  op(out, {x0 + rxp, yt}, "m");
  op(out, {x1 - rxp, yt}, "l");
  op(out, {x1, yt, x1, yt - ryp}, "v");
  op(out, {x1, yb + ryp}, "l");
  op(out, {x1, yb, x1 - rxp, yb}, "v");
  op(out, {x0 + rxp, yb}, "l");
  op(out, {x0, yb, x0, yb + ryp}, "v");
  op(out, {x0, yt - ryp}, "l");
  op(out, {x0, yt, x0 + rxp, yt}, "v");
  out += "h\r\n";
  paint(out);
}

void TRpPDFCanvas::draw_text_line(std::string& out, double x, double y, double dx, double dy) {
  out += "[] 0 d\r\n1 J\r\n";
  op(out, {font.size / 10.0}, "w");
  color_op(out, font.color, "RG");
  color_op(out, font.color, "rg");
  op(out, {x, y}, "m");
  op(out, {x + dx, y + dy}, "l");
  out += "S\r\n";
}

void TRpPDFCanvas::TextOut(int x, int y, int rotation, std::string_view text) {
  std::string& out = page();
  const double size = font.size;
  const double angle = rotation / 10.0 * std::numbers::pi / 180.0;
  const double c = rotation == 0 ? 1.0 : std::cos(angle);
  const double s = rotation == 0 ? 0.0 : std::sin(angle);
  const double left = px(x), top = py(y);
  // Offsets below the top of the text, turned with it: (0, -d) becomes (d sin, -d cos).
  auto at = [&](double along, double down) {
    return std::pair<double, double>{left + along * c + down * s, top + along * s - down * c};
  };

  TRpTTFontData* tt = font.kind >= kFontTrueType ? &file_.truetype(font) : nullptr;

  auto [bx, by] = at(0, size);
  if (rotation != 0) {
    out += "q\r\n";
    op(out, {1, 0, 0, 1, bx, by}, "cm");
    // Four decimals keep long rotated texts on their line.
    for (double v : {c, s, -s, c}) {
      append_fixed(out, v, 4);
      out += ' ';
    }
    out += "0 0 cm\r\n";
  }
  out += "BT\r\n/";
  if (tt) {
    out += tt->resource();
  } else {
    out += 'F';
    append_int(out, standard_font_index(font));
  }
  out += ' ';
  append_fixed2(out, size);
  out += " Tf\r\n";
  color_op(out, font.color, "rg");
  if (rotation != 0)
    out += "0 0 Td\r\n";
  else
    op(out, {bx, by}, "Td");
  if (tt) {
    out += '<';
    out += tt->EncodeText(text);
    out += "> Tj";
  } else {
    out += '(';
    append_pdf_literal(out, text);
    out += ") Tj";
  }
  out += "\r\nET\r\n";
  if (rotation != 0) out += "Q\r\n";

  if (font.underline || font.strike_out) {
    const double width = twips_to_points(file_.fonts().TextWidth(font, text));
    if (font.underline) {
      auto [ux, uy] = at(0, size * 1.1);
      draw_text_line(out, ux, uy, width * c, width * s);
    }
    if (font.strike_out) {
      auto [sx, sy] = at(0, size * 0.72);
      draw_text_line(out, sx, sy, width * c, width * s);
    }
  }
}

int TRpPDFCanvas::DrawImage(const TRpRect& rect, std::string jpeg) {
  page();
  auto info = ReadJpegInfo(jpeg);
  if (!info) throw std::runtime_error("cannot use an image that is not a JPEG stream");
  info->jpeg = std::move(jpeg);
  int index = file_.add_image(std::move(*info));
  DrawStoredImage(rect, index);
  return index;
}

void TRpPDFCanvas::DrawStoredImage(const TRpRect& rect, int index) {
  std::string& out = page();
  if (index < 0 || index >= file_.image_count()) throw std::out_of_range("cannot draw an unknown image");
  const double x = px(rect.left), y = py(rect.bottom);
  const double w = twips_to_points(rect.right - rect.left), h = twips_to_points(rect.bottom - rect.top);
  out += "q\r\n";
  op(out, {x, y, w, h}, "re W n");
  op(out, {1, 0, 0, 1, x, y}, "cm");
  op(out, {w, 0, 0, h, 0, 0}, "cm");
  out += "/Im";
  append_int(out, index);
  out += " Do\r\nQ\r\n";
}

TRpSize TRpPDFCanvas::TextExtent(std::string_view text) {
  return TRpSize{file_.fonts().TextWidth(font, text), file_.fonts().CellHeight(font)};
}

}  // namespace tessaly::report
