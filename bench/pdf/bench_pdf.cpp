// Writes a long report through the page object: text lines, boxes and one header
// picture on every page; prints wall time, peak memory and file size.
//
//   bench_pdf <output.pdf> [pages] [compress 0|1]

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "report/pdf_print_object.hpp"

using namespace tessaly::report;

namespace {

// Fills each pixel's first three bytes from its position, wrapping modulo 256 through the uint8_t
// cast; pixel (10, 100) gets 10, 44 (300 − 256) and 110 (10 xor 100).
TRasterImage Logo() {
  TRasterImage img(240, 80);
  for (int y = 0; y < img.height; ++y)
    for (int x = 0; x < img.width; ++x) {
      std::uint8_t* p = img.Pixel(x, y);
      p[0] = static_cast<std::uint8_t>(x);
      p[1] = static_cast<std::uint8_t>(y * 3);
      p[2] = static_cast<std::uint8_t>((x ^ y) & 0xFF);
    }
  return img;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: bench_pdf <output.pdf> [pages] [compress 0|1]\n");
    return 2;
  }
  const std::string output = argv[1];
  // atoi reads a non-numeric page count as 0, and any non-zero third argument turns compression
  // on.
  const int pages = argc > 2 ? std::atoi(argv[2]) : 1000;
  const bool compress = argc > 3 && std::atoi(argv[3]) != 0;

  const auto start = std::chrono::steady_clock::now();
  TPDFPrintObject p(0, compress);
  p.SetFileName(output);
  p.SetPageSize(kPaperLetter, false);
  p.SetLimits(720, 11520);
  p.SetBodyLimits(1.4, 10.0);
  TRpFontDesc title;
  title.size = 14;
  title.bold = true;
  p.SetHeaderBox(TRpRegionBox{true, 1, false, {235, 235, 245}, {0, 0, 96}, 0.5, 0.5, 8.0, 1.3});
  p.SetHeaderEntry(1, "Monthly statement of accounts", title, kAlignCenter, 0.7);
  p.SetPageNumberLine("Page %2d   ", kAlignRight, TRpFontDesc{}, 10.3, 0);
  const TRasterImage picture = Logo();
  // DrawPicture's last result is handed back to it on each later page; -1 goes with the first
  // call.
  int cache = -1;
  // Captures p, picture and cache by reference, so all three must stay alive until Finish returns.
  p.before_new_page = [&] { cache = p.DrawPicture(picture, 0.5, 1.5, 0.65, 0.6, cache); };
  p.Start();

  long long line = 0;
  char text[160];
  // Read once after Start; the loop's end test and the boxes are both measured in this height.
  const double lh = p.LineHeight();
  // The last page ends where its next line advance would begin one more page.
  while (p.PagesStarted() < pages || p.GetY() + 2 * lh <= p.BodyBottom()) {
    ++line;
    std::snprintf(text, sizeof text, "%08lld  Customer %-20lld  Invoice %6lld  Due 2026-%02lld-%02lld", line,
                  line * 7919 % 100000, line % 997, line % 12 + 1, line % 28 + 1);
    p.WriteText(text, -1, 0.6);
    std::snprintf(text, sizeof text, "%12.2f", static_cast<double>(line % 100000) * 1.37);
    p.WriteRight(text, -2);
    // Every tenth line gets a box one line high at the current Y, from x 0.55 to 8.0.
    if (line % 10 == 0) p.DrawBox(0.55, p.GetY(), 8.0, p.GetY() + p.LineHeight(), 1, {0, 0, 0});
  }
  p.Finish();
  const auto end = std::chrono::steady_clock::now();

  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  const double seconds = std::chrono::duration<double>(end - start).count();
  // ru_maxrss is in kilobytes on Linux, so dividing by 1024 gives megabytes.
  std::printf("pages=%d compress=%d lines=%lld wall=%.3fs peak_rss=%.1fMB size=%.2fMB\n", p.File().PageCount(),
              compress ? 1 : 0, line, seconds, usage.ru_maxrss / 1024.0,
              static_cast<double>(std::filesystem::file_size(output)) / (1024.0 * 1024.0));
  return 0;
}
