/*
 * Tests TCaptcha, which turns random bytes into a five-character code and draws that code as a 130
 * by 50 JPEG. The random source can be passed to the constructor, which makes the codes
 * predictable. Decode reads the JPEG back into RGB bytes with libjpeg, and the tests probe colours
 * at fixed points and count dark pixels in each character's cell.
 */
#include "server/captcha/captcha.hpp"

#include <gtest/gtest.h>

#include <csetjmp>
#include <cstdio>
#include <jpeglib.h>
#include <set>
#include <vector>

namespace tessaly {
namespace {

struct Picture {
  int width = 0;
  int height = 0;
  int components = 0;
  std::vector<unsigned char> rgb;
  const unsigned char* At(int x, int y) const { return &rgb[(static_cast<std::size_t>(y) * width + x) * 3]; }
  bool Dark(int x, int y) const {
    const unsigned char* p = At(x, y);
    return p[0] < 60 && p[1] < 60 && p[2] < 60;
  }
};

struct DecodeError {
  // This must stay the first member: the error callback turns the library's error pointer back
  // into the whole struct.
  jpeg_error_mgr mgr;
  std::jmp_buf jump;
};

Picture Decode(const std::string& jpeg) {
  Picture out;
  jpeg_decompress_struct cinfo{};
  DecodeError error{};
  cinfo.err = jpeg_std_error(&error.mgr);
  // The library's default error exit would end the process. Jumping back lets Decode return an
  // empty Picture instead.
  error.mgr.error_exit = [](j_common_ptr info) { std::longjmp(reinterpret_cast<DecodeError*>(info->err)->jump, 1); };
  if (setjmp(error.jump) != 0) {
    jpeg_destroy_decompress(&cinfo);
    return Picture{};
  }
  jpeg_create_decompress(&cinfo);
  jpeg_mem_src(&cinfo, reinterpret_cast<const unsigned char*>(jpeg.data()), static_cast<unsigned long>(jpeg.size()));
  jpeg_read_header(&cinfo, TRUE);
  jpeg_start_decompress(&cinfo);
  out.width = static_cast<int>(cinfo.output_width);
  out.height = static_cast<int>(cinfo.output_height);
  out.components = cinfo.output_components;
  out.rgb.resize(static_cast<std::size_t>(out.width) * out.height * out.components);
  while (cinfo.output_scanline < cinfo.output_height) {
    // Each scanline is written straight into its own row of the buffer.
    JSAMPROW row = out.rgb.data() + static_cast<std::size_t>(cinfo.output_scanline) * out.width * out.components;
    jpeg_read_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  return out;
}

// A tolerance of 6 per channel absorbs JPEG compression changes.
bool Near(const unsigned char* p, int r, int g, int b) {
  return std::abs(p[0] - r) <= 6 && std::abs(p[1] - g) <= 6 && std::abs(p[2] - b) <= 6;
}

TEST(Captcha, CodeComesFromTheRandomBytes) {
  struct Row { std::vector<unsigned char> bytes; const char* code; };
  // The rows imply 35 symbols: 0 to 25 are A to Z and 26 to 34 are 1 to 9, with larger bytes
  // wrapping around. 245 is seven times 35, so bytes from 245 up are skipped to keep every symbol
  // equally likely. In the last row, 245, 255 and 250 are skipped, leaving 33, 34, 0, 1 and 2.
  const Row rows[] = {
      {{0, 1, 2, 3, 4}, "ABCDE"},
      {{25, 26, 34, 35, 70}, "Z19AA"},       // 35 and 70 wrap to A
      {{245, 255, 250, 33, 34, 0, 1, 2}, "89ABC"},  // 245 and above are drawn again
  };
  for (const auto& r : rows) {
    std::size_t next = 0;
    TCaptcha captcha([&](unsigned char* out, std::size_t n) {
      // Once the listed bytes run out, the source gives zeros.
      for (std::size_t i = 0; i < n; ++i) out[i] = next < r.bytes.size() ? r.bytes[next++] : 0;
    });
    captcha.Generate();
    EXPECT_EQ(captcha.Text(), r.code);
  }
}

TEST(Captcha, CodesUseTheWholeAlphabetAndNothingElse) {
  TCaptcha captcha;
  std::set<char> seen;
  for (int i = 0; i < 300; ++i) {
    captcha.Generate();
    ASSERT_EQ(captcha.Text().size(), 5u);
    for (char c : captcha.Text()) {
      ASSERT_NE(TCaptcha::kAlphabet.find(c), std::string_view::npos) << captcha.Text();
      seen.insert(c);
    }
  }
  // 300 codes give 1500 symbols, enough to expect every symbol of the alphabet at least once.
  EXPECT_EQ(seen.size(), TCaptcha::kAlphabet.size());
  EXPECT_EQ(seen.count('0'), 0u);
  EXPECT_EQ(captcha.ContentType(), "image/jpeg");
}

TEST(Captcha, PictureIsAGridWithTheCodeInBlack) {
  for (const char* code : {"ABCDE", "WWWWW", "11111", "MQ7Z9"}) {
    const Picture p = Decode(TCaptcha::Draw(code));
    ASSERT_EQ(p.width, 130) << code;
    ASSERT_EQ(p.height, 50) << code;
    ASSERT_EQ(p.components, 3) << code;
    EXPECT_TRUE(Near(p.At(4, 4), 170, 223, 234)) << code;     // background
    EXPECT_TRUE(Near(p.At(10, 4), 128, 128, 128)) << code;    // vertical grid line
    EXPECT_TRUE(Near(p.At(4, 40), 128, 128, 128)) << code;    // horizontal grid line
    EXPECT_TRUE(Near(p.At(125, 45), 170, 223, 234)) << code;  // below and right of the text
    // Each character leaves ink in its own cell, and nothing is drawn above the top.
    for (int i = 1; i <= 5; ++i) {
      int ink = 0;
      for (int y = 10; y < 50; ++y)
        for (int x = 23 * i - 13; x < 23 * i + 8 && x < 130; ++x) ink += p.Dark(x, y) ? 1 : 0;
      EXPECT_GT(ink, 20) << code << " character " << i;
    }
    for (int y = 0; y < 10; ++y)
      for (int x = 0; x < 130; ++x) ASSERT_FALSE(p.Dark(x, y)) << code << " at " << x << "," << y;
  }
}

TEST(Captcha, SameCodeSamePictureOtherCodeOtherPicture) {
  // Drawing depends only on the code, so equal codes give equal bytes.
  EXPECT_EQ(TCaptcha::Draw("ABCDE"), TCaptcha::Draw("ABCDE"));
  EXPECT_NE(TCaptcha::Draw("ABCDE"), TCaptcha::Draw("ABCDF"));
  TCaptcha captcha;
  captcha.Generate();
  EXPECT_EQ(captcha.Picture(), TCaptcha::Draw(captcha.Text()));
  // Bytes that are not a JPEG take the error jump and come back as an empty picture.
  EXPECT_TRUE(Decode("not a jpeg").rgb.empty());
}

}  // namespace
}  // namespace tessaly
