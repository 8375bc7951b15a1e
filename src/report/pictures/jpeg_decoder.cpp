// JPEG pictures through libjpeg(-turbo), including Adobe CMYK files.

#include "report/pictures/decoders.hpp"

#include <csetjmp>
#include <cstdio>

#include "common/jpeg_error.hpp"

namespace tessaly::report::picture_detail {

namespace {

// Kept apart from decode_jpeg so that nothing with a destructor lives in the frame
// that longjmp returns to. Returns false with err->message filled on failure.
bool RunDecoder(jpeg_decompress_struct* cinfo, TJpegError* err, Bytes data, TRasterImage* out) {
  // A libjpeg error longjmps back to this point, and the function then returns false. The caller
  // then reports err->message.
  if (setjmp(err->jump)) return false;
  jpeg_create_decompress(cinfo);
  jpeg_mem_src(cinfo, data.data(), static_cast<unsigned long>(data.size()));
  jpeg_read_header(cinfo, TRUE);
  // CMYK and YCCK are both requested as CMYK and mixed to RGB in the loop below. All other colour
  // spaces are requested as RGB.
  const bool cmyk = cinfo->jpeg_color_space == JCS_CMYK || cinfo->jpeg_color_space == JCS_YCCK;
  cinfo->out_color_space = cmyk ? JCS_CMYK : JCS_RGB;
  // The output size is known before decompression starts, so oversized pictures are refused before
  // the image buffer is made.
  jpeg_calc_output_dimensions(cinfo);
  if (!SizeAcceptable(cinfo->output_width, cinfo->output_height)) {
    std::snprintf(err->message, sizeof err->message, "too large");
    return false;
  }
  jpeg_start_decompress(cinfo);
  const int w = static_cast<int>(cinfo->output_width);
  const int comps = cinfo->output_components;
  *out = TRasterImage(w, static_cast<int>(cinfo->output_height));
  // Row buffer from libjpeg's own pool: freed with the decompressor, even after longjmp.
  JSAMPARRAY row = (*cinfo->mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(cinfo), JPOOL_IMAGE,
                                               static_cast<JDIMENSION>(w * comps), 1);
  // CMYK values without the Adobe marker are flipped to 255 minus themselves, so that both kinds
  // reach the same formula.
  const bool inverted = cmyk && cinfo->saw_Adobe_marker;
  while (cinfo->output_scanline < cinfo->output_height) {
    // y is taken before jpeg_read_scanlines, because that call advances output_scanline.
    const int y = static_cast<int>(cinfo->output_scanline);
    jpeg_read_scanlines(cinfo, row, 1);
    std::uint8_t* dst = out->Pixel(0, y);
    const JSAMPLE* src = row[0];
    for (int x = 0; x < w; ++x, dst += 3, src += comps) {
      if (comps == 4) {
        unsigned c = src[0], m = src[1], ye = src[2], k = src[3];
        if (!inverted) c = 255 - c, m = 255 - m, ye = 255 - ye, k = 255 - k;
        // For example, c = 200 and k = 128 give 200*128/255 = 100.
        dst[0] = static_cast<std::uint8_t>(c * k / 255);
        dst[1] = static_cast<std::uint8_t>(m * k / 255);
        dst[2] = static_cast<std::uint8_t>(ye * k / 255);
      } else if (comps == 3) {
        dst[0] = src[0], dst[1] = src[1], dst[2] = src[2];
      } else {
        dst[0] = dst[1] = dst[2] = src[0];
      }
    }
  }
  jpeg_finish_decompress(cinfo);
  return true;
}

}  // namespace

TPictureResult DecodeJpeg(Bytes data) {
  if (data.empty()) return TPictureResult::Failure("cannot decode picture: empty JPEG data");
  jpeg_decompress_struct cinfo{};
  TJpegError err;
  cinfo.err = UseJpegError(err);
  TRasterImage out;
  const bool ok = RunDecoder(&cinfo, &err, data, &out);
  // This runs after RunDecoder returns, whether it succeeded or not, so the decompressor is also
  // freed after a longjmp.
  jpeg_destroy_decompress(&cinfo);
  if (!ok) return TPictureResult::Failure(std::string("cannot decode JPEG picture: ") + err.message);
  return TPictureResult::Success(std::move(out));
}

}  // namespace tessaly::report::picture_detail
