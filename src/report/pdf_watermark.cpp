// The watermark: text drawn across the page, lightened towards white, on the pages
// of its list.
#include "report/pdf_print_object.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace tessaly::report {

void TPDFPrintObject::SetWatermark(std::string text, int direction, std::string pages, bool allPages,
                                   int transparency, const TRpFontDesc& font) {
  watermark_.text = std::move(text);
  watermark_.direction = direction;
  watermark_.pages = std::move(pages);
  watermark_.all_pages = allPages;
  // Out-of-range levels are pinned rather than refused, so 15 becomes 10 and -3 becomes 0.
  watermark_.transparency = std::clamp(transparency, 0, 10);
  watermark_.font = font;
}

void TPDFPrintObject::DrawWatermark() {
  if (watermark_.text.empty() || !output_ || !file_.Begun()) return;
  // The page list is only consulted when all_pages is false; page_counter_ is the page being
  // drawn.
  if (!watermark_.all_pages && !PageListMatches(watermark_.pages, page_counter_)) return;
  // The current font is saved and restored at the end, so the watermark's font and lightened
  // colour do not carry over to later text.
  const TRpFontDesc saved = font_;
  TRpFontDesc font = watermark_.font;
  font.color = BlendToWhite(font.color, watermark_.transparency);
  SetFont(font);
  const double w = TextWidth(watermark_.text);
  const double h = LineHeight();
  const double W = PageWidth();
  const double H = PageHeight();
  // The angle in whole degrees whose tangent is (h + H) / W; for W 12240, H 15840 and h 0 that is
  // atan(1.294), about 52.3, rounded to 52. Rotations are passed in tenths of a degree, so 52
  // becomes 520 and vertical is 900.
  const double a = std::round(std::atan((h + H) / W) * 180.0 / std::numbers::pi);
  double x = 0, y = 0;
  int rotation = 0;
  switch (watermark_.direction) {
    case kWatermarkVertical:
      rotation = 900;
      x = W / 2;
      y = w + (H - w) / 2;
      break;
    case kWatermarkBackward:
      rotation = -static_cast<int>(a) * 10;
      x = paper_ == kPaperLegal ? W / 2 - w / 4 : paper_ == kPaperA4 ? W / 2 - w / 4.5 : W / 2 - w / 3.5;
      y = H / 2 - w / 2;
      break;
    case kWatermarkForward:
      rotation = static_cast<int>(a) * 10;
      if (paper_ == kPaperLegal) {
        x = W / 2 - w / 5;
        y = H / 2 + w / 2.7;
      } else if (paper_ == kPaperA4) {
        x = W / 2 - w / 4;
        y = H / 2 + w / 2.8;
      } else {
        x = TextWidth("O") + W / 2 - w / 3.2;
        y = H / 2 + w / 2.2 - h;
      }
      break;
    default:
      // Any other direction draws the text unrotated, with its box centred both ways on the page.
      x = (W - w) / 2;
      y = (H - h) / 2;
  }
  DrawText(watermark_.text, Twips(x), y, rotation);
  SetFont(saved);
}

}  // namespace tessaly::report
