#pragma once
// Captcha pictures: a five-character code drawn as a 130 x 50 JPEG over a light blue
// grid, for pages that want a human to type the code back.

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace tessaly {

class TCaptcha {
 public:
  /** The characters of a code: capitals and digits 1 to 9 (no zero, which reads as O). */
  static constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZ123456789";
  static constexpr std::size_t kLength = 5;
  static constexpr int kWidth = 130;
  static constexpr int kHeight = 50;

  /** A source of random bytes; the kernel's generator when empty. */
  using RandomFn = std::function<void(unsigned char* out, std::size_t n)>;

  explicit TCaptcha(RandomFn random = nullptr);

  /** Makes a new code and its picture, replacing the previous ones. Throws
   *  std::runtime_error "cannot draw ..." / "cannot encode ..." when drawing fails. */
  void Generate();

  const std::string& Text() const noexcept { return text_; }
  std::string_view ContentType() const noexcept { return "image/jpeg"; }
  /** The JPEG file's bytes. */
  const std::string& Picture() const noexcept { return picture_; }

  /** The picture of any code of kLength characters (no randomness). */
  static std::string Draw(std::string_view code);

 private:
  RandomFn random_;
  std::string text_;
  std::string picture_;
};

}  // namespace tessaly
