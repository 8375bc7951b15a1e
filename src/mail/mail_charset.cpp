/*
 * Picks a text's character set: a named set wins, else UTF-8 for valid bytes, else Windows-1252.
 */
#include "mail/mail_charset.hpp"

namespace tessaly::mail {

TextCharset DecideCharset(std::string_view bytes, std::optional<TextCharset> named) {
  if (named) return *named;
  return IsUtf8(bytes) ? TextCharset::Utf8 : TextCharset::Windows1252;
}

std::string MimeCharsetOf(std::string_view utf8) {
  return HasHighBytes(utf8) ? "utf-8" : "us-ascii";
}

}  // namespace tessaly::mail
