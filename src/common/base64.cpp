#include "common/base64.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <array>

namespace tessaly {

namespace {

// OpenSSL counts lengths in int: large inputs go through in pieces of whole groups.
constexpr std::size_t kEncodePiece = 3u << 20;  // bytes, a multiple of 3
constexpr std::size_t kDecodePiece = 4u << 20;  // characters, a multiple of 4
// 57 bytes make one MIME line of 76 characters.
constexpr std::size_t kMimeLineBytes = 57;

constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

/** The 6-bit value of each character, -1 for characters outside the alphabet. */
constexpr std::array<int, 256> kValues = [] {
  std::array<int, 256> v{};
  v.fill(-1);
  for (std::size_t i = 0; i < kAlphabet.size(); ++i) v[static_cast<unsigned char>(kAlphabet[i])] = static_cast<int>(i);
  return v;
}();

/** Encodes data into out at out_at, which must have room for the text and the NUL
 *  that EVP_EncodeBlock writes after it. */
void EncodeInto(std::string_view data, std::string& out, std::size_t out_at) {
  for (std::size_t i = 0; i < data.size(); i += kEncodePiece) {
    const std::size_t n = std::min(kEncodePiece, data.size() - i);
    EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data() + out_at),
                    reinterpret_cast<const unsigned char*>(data.data() + i), static_cast<int>(n));
    out_at += n / 3 * 4 + (n % 3 != 0 ? 4 : 0);
  }
}

std::size_t EncodedSize(std::size_t bytes) noexcept { return (bytes + 2) / 3 * 4; }

}  // namespace

std::string Base64Encode(std::string_view data, Base64Lines lines) {
  std::string out;
  if (lines == Base64Lines::None) {
    out.resize(EncodedSize(data.size()) + 1);
    EncodeInto(data, out, 0);
    out.pop_back();
    return out;
  }
  const std::size_t full = data.size() / kMimeLineBytes;
  const std::size_t rest = data.size() % kMimeLineBytes;
  out.resize(full * 78 + (rest != 0 ? EncodedSize(rest) + 2 : 0) + 1);
  std::size_t at = 0;
  for (std::size_t i = 0; i < data.size(); i += kMimeLineBytes) {
    const std::string_view line = data.substr(i, kMimeLineBytes);
    EncodeInto(line, out, at);
    at += EncodedSize(line.size());
    out[at++] = '\r';
    out[at++] = '\n';
  }
  out.pop_back();
  return out;
}

std::optional<std::string> Base64Decode(std::string_view text, Base64Lines lines) {
  std::string compact;
  if (lines == Base64Lines::Mime) {
    compact.reserve(text.size());
    for (char c : text)
      if (c != '\r' && c != '\n') compact.push_back(c);
    text = compact;
  }
  if (text.size() % 4 != 0) return std::nullopt;
  // EVP_DecodeBlock takes '=' anywhere as a zero group and skips blanks at either end:
  // the checks that make the text canonical are ours.
  std::size_t padding = 0;
  if (!text.empty() && text.back() == '=') padding = text[text.size() - 2] == '=' ? 2 : 1;
  const std::size_t data_chars = text.size() - padding;
  for (std::size_t i = 0; i < data_chars; ++i)
    if (kValues[static_cast<unsigned char>(text[i])] < 0) return std::nullopt;
  if (padding > 0) {
    // The bits past the last whole byte must be zero: 4 of them before "==", 2 before "=".
    const int last = kValues[static_cast<unsigned char>(text[data_chars - 1])];
    if ((last & (padding == 2 ? 0x0F : 0x03)) != 0) return std::nullopt;
  }

  std::string out(text.size() / 4 * 3, '\0');
  std::size_t at = 0;
  for (std::size_t i = 0; i < text.size(); i += kDecodePiece) {
    const std::size_t n = std::min(kDecodePiece, text.size() - i);
    const int got = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data() + at),
                                    reinterpret_cast<const unsigned char*>(text.data() + i), static_cast<int>(n));
    if (got < 0) return std::nullopt;
    at += static_cast<std::size_t>(got);
  }
  // EVP_DecodeBlock writes each '=' as a zero byte and counts it.
  out.resize(at - padding);
  return out;
}

}  // namespace tessaly
