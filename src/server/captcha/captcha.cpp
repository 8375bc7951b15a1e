/*
 * Generate picks kLength random letters from kAlphabet and draws them in black bold type. The
 * letters sit on a light blue background under a grey one-pixel grid, and the picture is encoded
 * as a JPEG at quality 100. Cairo objects are owned by unique_ptr deleters. The JPEG step runs in
 * a C-only function because libjpeg errors return through setjmp. Drawing or encoding failures
 * throw std::runtime_error.
 */
#include "server/captcha/captcha.hpp"


#include <cairo.h>
#include <cerrno>
#include <csetjmp>
#include <cstdint>
#include <cstdlib>
#include <cstdio>

#include <memory>
#include <stdexcept>
#include <system_error>
#include <vector>

#include "common/jpeg_error.hpp"
#include "common/random.hpp"

namespace tessaly {

namespace {

struct SurfaceDeleter {
  void operator()(cairo_surface_t* s) const { cairo_surface_destroy(s); }
};
struct ContextDeleter {
  void operator()(cairo_t* c) const { cairo_destroy(c); }
};
struct FontOptionsDeleter {
  void operator()(cairo_font_options_t* o) const { cairo_font_options_destroy(o); }
};

void DrawGrid(cairo_t* cr) {
  // The grid is mid grey, 128 on each channel.
  cairo_set_source_rgb(cr, 128 / 255.0, 128 / 255.0, 128 / 255.0);
  cairo_set_line_width(cr, 1.0);
  cairo_set_antialias(cr, CAIRO_ANTIALIAS_NONE);
  // Pixel centres, so a one-pixel pen covers exactly one column or row.
  for (int x = 10; x <= 150; x += 10) {
    cairo_move_to(cr, x + 0.5, 0);
    cairo_line_to(cr, x + 0.5, 50);
  }
  for (int y = 10; y <= 500; y += 10) {
    cairo_move_to(cr, 0, y + 0.5);
    cairo_line_to(cr, 150, y + 0.5);
  }
  cairo_stroke(cr);
  cairo_set_antialias(cr, CAIRO_ANTIALIAS_DEFAULT);
}

void DrawCode(cairo_t* cr, std::string_view code) {
  // Arial is Liberation Sans here; 20 points at 96 dots per inch.
  cairo_select_font_face(cr, "Liberation Sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_BOLD);
  // 20 points at 96 dots per inch is 20 × 96 / 72 ≈ 26.67 pixels.
  cairo_set_font_size(cr, 20.0 * 96.0 / 72.0);
  std::unique_ptr<cairo_font_options_t, FontOptionsDeleter> options(cairo_font_options_create());
  // Hint metrics off leaves font metrics unrounded, so the ascent used for placement is the font's
  // own.
  cairo_font_options_set_hint_metrics(options.get(), CAIRO_HINT_METRICS_OFF);
  cairo_set_font_options(cr, options.get());
  cairo_font_extents_t extents{};
  cairo_font_extents(cr, &extents);
  cairo_set_source_rgb(cr, 0, 0, 0);
  for (std::size_t i = 0; i < code.size(); ++i) {
    const char glyph[2] = {code[i], '\0'};
    // The character's cell has its left edge at 23 i - 13 (i from 1) and its top at 10.
    cairo_move_to(cr, 23.0 * static_cast<double>(i + 1) - 13.0, 10.0 + extents.ascent);
    cairo_show_text(cr, glyph);
  }
}

// Plain C data only below the setjmp: a longjmp must not skip destructors.
bool CompressRgb(const unsigned char* rgb, int width, int height, unsigned char** buffer, unsigned long* size,
                  TJpegError* error) {
  jpeg_compress_struct cinfo{};
  cinfo.err = UseJpegError(*error);
  // When a longjmp to error->jump comes back here, setjmp returns nonzero; the compressor is
  // destroyed and false returned.
  if (setjmp(error->jump) != 0) {
    jpeg_destroy_compress(&cinfo);
    return false;
  }
  jpeg_create_compress(&cinfo);
  // libjpeg allocates the output buffer and sets buffer and size. The caller frees it.
  jpeg_mem_dest(&cinfo, buffer, size);
  cinfo.image_width = static_cast<JDIMENSION>(width);
  cinfo.image_height = static_cast<JDIMENSION>(height);
  cinfo.input_components = 3;
  cinfo.in_color_space = JCS_RGB;
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, 100, TRUE);
  // Full-resolution colour: the one-pixel grid lines would blur into the background
  // with the usual halved chroma.
  for (int c = 0; c < cinfo.num_components; ++c) {
    cinfo.comp_info[c].h_samp_factor = 1;
    cinfo.comp_info[c].v_samp_factor = 1;
  }
  jpeg_start_compress(&cinfo, TRUE);
  while (cinfo.next_scanline < cinfo.image_height) {
    JSAMPROW rows[1] = {const_cast<unsigned char*>(rgb + static_cast<std::size_t>(cinfo.next_scanline) *
                                                             static_cast<std::size_t>(width) * 3)};
    jpeg_write_scanlines(&cinfo, rows, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  return true;
}

std::string EncodeJpeg(cairo_surface_t* surface) {
  const int width = cairo_image_surface_get_width(surface);
  const int height = cairo_image_surface_get_height(surface);
  const int stride = cairo_image_surface_get_stride(surface);
  const unsigned char* data = cairo_image_surface_get_data(surface);

  // RGB24 pixels are native 32-bit words 0x00RRGGBB.
  std::vector<unsigned char> rgb(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 3);
  for (int y = 0; y < height; ++y) {
    // Rows are addressed by the stride, which can exceed width × 4 bytes.
    const auto* pixels = reinterpret_cast<const std::uint32_t*>(data + static_cast<std::size_t>(y) * stride);
    unsigned char* out = rgb.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(width) * 3;
    for (int x = 0; x < width; ++x) {
      // The shifts take red, green and blue from the word; the top byte is dropped by the
      // narrowing.
      out[x * 3] = static_cast<unsigned char>(pixels[x] >> 16);
      out[x * 3 + 1] = static_cast<unsigned char>(pixels[x] >> 8);
      out[x * 3 + 2] = static_cast<unsigned char>(pixels[x]);
    }
  }
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  TJpegError error;
  const bool ok = CompressRgb(rgb.data(), width, height, &buffer, &size, &error);
  std::string out;
  if (ok) out.assign(reinterpret_cast<const char*>(buffer), size);
  // Freed on success and failure alike; free on a buffer still null does nothing.
  std::free(buffer);
  if (!ok) throw std::runtime_error(std::string("cannot encode the captcha picture: ") + error.message);
  return out;
}

}  // namespace

// A null random function falls back to RandomBytes.
TCaptcha::TCaptcha(RandomFn random) : random_(random ? std::move(random) : RandomFn(RandomBytes)) {}

void TCaptcha::Generate() {
  std::string code = RandomLetters(kAlphabet, kLength, random_);
  std::string picture = Draw(code);
  // text_ and picture_ change only after drawing and encoding succeeded, so a throw leaves the
  // previous captcha in place.
  text_ = std::move(code);
  picture_ = std::move(picture);
}

std::string TCaptcha::Draw(std::string_view code) {
  std::unique_ptr<cairo_surface_t, SurfaceDeleter> surface(
      cairo_image_surface_create(CAIRO_FORMAT_RGB24, kWidth, kHeight));
  // Cairo reports a failed creation through the surface's status, not a null pointer.
  if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS)
    throw std::runtime_error("cannot draw the captcha picture: no surface");
  {
    std::unique_ptr<cairo_t, ContextDeleter> cr(cairo_create(surface.get()));
    cairo_set_source_rgb(cr.get(), 170 / 255.0, 223 / 255.0, 234 / 255.0);
    cairo_paint(cr.get());
    DrawGrid(cr.get());
    DrawCode(cr.get(), code);
    // Cairo errors stay on the context, so one check after all drawing catches any step that
    // failed.
    if (cairo_status(cr.get()) != CAIRO_STATUS_SUCCESS)
      throw std::runtime_error(std::string("cannot draw the captcha picture: ") +
                               cairo_status_to_string(cairo_status(cr.get())));
  }
  // Flushed before EncodeJpeg reads the pixel memory directly.
  cairo_surface_flush(surface.get());
  return EncodeJpeg(surface.get());
}

}  // namespace tessaly
