#pragma once
// Base64 (RFC 4648, the standard alphabet with padding) for every program: HTTP Basic
// credentials, SMTP authentication, MIME bodies and encoded words.

#include <optional>
#include <string>
#include <string_view>

namespace tessaly {

/** How the encoded text is laid out. */
enum class Base64Lines {
  None,  ///< one run of characters; a line break in decoded input is an error
  Mime,  ///< lines of 76 characters, each ended by CR LF (RFC 2045 bodies); decoding
          ///< skips CR and LF wherever they stand
};

/** data in base64. With Mime every line, the last one too, ends in CR LF; no data
 *  gives an empty text. */
std::string Base64Encode(std::string_view data, Base64Lines lines = Base64Lines::None);

/** The bytes text encodes, or nothing when it is not canonical base64: a character
 *  outside the alphabet, a length that is not a multiple of four, '=' anywhere but in
 *  the last one or two places, or bits left over in the last group. */
std::optional<std::string> Base64Decode(std::string_view text, Base64Lines lines = Base64Lines::None);

}  // namespace tessaly
