#pragma once
// Percent-encoding and decoding (RFC 3986 section 2.1), in the few variants the server
// needs. Each variant is named for where its text goes or comes from; there is no other
// encoder or decoder in the code.

#include <optional>
#include <string>
#include <string_view>

namespace tessaly {

enum class UrlEncoding {
  /** Values handed to COBOL programs and query-style lists: A-Z a-z 0-9 and
   *  ! $ ' ( ) * - . @ _ stay, a blank becomes "+", every other byte "%" and two
   *  lower-case hexadecimal digits. */
  Form,
  /** One path segment of a link (folder listings): the unreserved characters
   *  A-Z a-z 0-9 - . _ ~ stay, every other byte "%XX" (upper case). */
  Segment,
  /** A path in a Location header: printable ASCII stays but for % ? # " \ and the blank;
   *  control bytes and bytes above 0x7E become "%XX". */
  Location,
  /** A value that arrives URL-encoded already (a cookie): it is kept as sent, so one
   *  decoding gives what the browser meant; only what would end it in a query-style
   *  list ("&", "=") and a "%" that starts no escape ("%%" or "%XX") are encoded. */
  PreEncoded,
  /** A cookie value a program sets: what RFC 6265 (4.1.1) allows in a cookie-octet
   *  stays, but for "%" and "+"; every other byte (CTLs, blank, DQUOTE, ",", ";", backslash,
   *  bytes above 0x7E) becomes "%XX", so no value adds an attribute or a header line.
   *  The browser sends it back as set, and the lookup of a program's variable
   *  (UrlDecoding::ProgramValue) gives exactly the value saved. */
  CookieValue,
};

enum class UrlDecoding {
  /** A request's path: "%XX" is the byte, "+" stays; a malformed escape, or a NUL, CR
   *  or LF byte in the result, gives nothing. */
  Path,
  /** A query's or form's value: "+" is a blank, "%XX" the byte; a malformed escape
   *  stays as written. Never gives nothing. */
  Form,
  /** A value read for a COBOL program: "+" is a blank, "%%" a "%", "%XX" the byte; a
   *  "%" followed by anything else gives nothing. */
  ProgramValue,
};

std::string UrlEncode(std::string_view text, UrlEncoding variant);

std::optional<std::string> UrlDecode(std::string_view text, UrlDecoding variant);

}  // namespace tessaly
