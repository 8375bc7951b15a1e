// Picture decoders: the first byte picks the format, the rest is the file.

#include <cstddef>
#include <cstdint>

#include "report/pictures/picture_loader.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using tessaly::report::TPictureFormat;
  if (size < 1) return 0;
  constexpr int kFormats = static_cast<int>(TPictureFormat::Sgi);
  const auto format = static_cast<TPictureFormat>(1 + data[0] % kFormats);
  const auto result = tessaly::report::DecodePicture({data + 1, size - 1}, format);
  // A picture that claims success must hold all of its pixels.
  if (result.Ok() && result.image.rgb.size() != static_cast<std::size_t>(result.image.width) * result.image.height * 3)
    __builtin_trap();
  return 0;
}
