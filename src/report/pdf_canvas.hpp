#pragma once
// The drawing surface of the PDF writer: pen, brush and font, and the operations
// that write content-stream operators into the current page. Coordinates are twips
// from the top-left corner of the page.

#include <string>
#include <string_view>

#include "report/color.hpp"
#include "report/pdf_font.hpp"

namespace tessaly::report {

class TRpPDFFile;

struct TRpRect {
  int left = 0;
  int top = 0;
  int right = 0;
  int bottom = 0;
};

struct TRpSize {
  int cx = 0;
  int cy = 0;
};

enum TRpPenStyle : int {
  kPenSolid = 0,
  kPenDash = 1,
  kPenDot = 2,
  kPenDashDot = 3,
  kPenDashDotDot = 4,
  kPenClear = 5,
};

enum TRpBrushStyle : int { kBrushSolid = 0, kBrushClear = 1 };

class TRpPDFCanvas {
 public:
  TRpPDFCanvas(const TRpPDFCanvas&) = delete;
  TRpPDFCanvas& operator=(const TRpPDFCanvas&) = delete;

  int pen_width = 0;  // twips
  TRpColor pen_color = kBlack;
  int pen_style = kPenSolid;
  TRpColor brush_color = kWhite;
  int brush_style = kBrushSolid;
  TRpPDFFont font;

  /** Every drawing operation throws std::logic_error "cannot draw outside a
   *  document" unless the document has been begun and not yet ended. */
  void Line(int x1, int y1, int x2, int y2);
  void Rectangle(int left, int top, int right, int bottom);
  /** A rectangle whose corners are quarter ellipses of radii rx and ry. */
  void RoundRect(int left, int top, int right, int bottom, int rx, int ry);
  /** Text whose top-left corner is (x, y), turned rotation tenths of a degree
   *  counter-clockwise around that corner. */
  void TextOut(int x, int y, int rotation, std::string_view text);
  /** Stores a JPEG stream as a new image of the document, draws it stretched into
   *  rect and returns its index. Throws std::runtime_error "cannot use ..." when the
   *  data is not a JPEG stream. */
  int DrawImage(const TRpRect& rect, std::string jpeg);
  /** Draws an image stored earlier; an unknown index throws std::out_of_range. */
  void DrawStoredImage(const TRpRect& rect, int index);
  /** Width and cell height of text in the current font, in twips. */
  TRpSize TextExtent(std::string_view text);

 private:
  friend class TRpPDFFile;
  explicit TRpPDFCanvas(TRpPDFFile& file) : file_(file) {}

  std::string& Page();
  double Px(double x) const;
  double Py(double y) const;
  void StrokeSettings(std::string& out);
  void Paint(std::string& out);
  void DrawTextLine(std::string& out, double x, double y, double dx, double dy);

  TRpPDFFile& file_;
};

}  // namespace tessaly::report
