#pragma once
// Composition of an Internet message (RFC 5322, MIME RFC 2045-2047, 2231): headers
// folded and encoded where they hold more than ASCII, a text or HTML body, inline
// pictures as multipart/related parts named cid:IMAGEn, attachments in
// multipart/mixed, base64 for files and quoted-printable for 8-bit text.

#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "mail/mail_charset.hpp"

namespace tessaly::mail {

/** Quoted-printable (RFC 2045 6.7) of text whose lines end in CR LF: lines of at most
 *  76 characters, soft breaks "=" CR LF, blanks before a line end encoded. */
std::string QuotedPrintable(std::string_view text);

/** A header value as RFC 2047 encoded words ("=?UTF-8?B?...?=") when it holds bytes
 *  outside printable ASCII, else as it is. utf8 is UTF-8 text. */
std::string EncodeHeaderText(std::string_view utf8);

/** One address of a list: the display name (may be empty) and the address. */
struct TAddress {
  std::string name;
  std::string address;
};

/** Splits an address list at ',' and ';' outside double quotes; empty items are
 *  dropped. An item's address is what its angle brackets hold, else the whole item. */
std::vector<TAddress> ParseAddressList(std::string_view list);

/** An address list for a header: "name" <address> items joined by ", ", names with
 *  more than ASCII as encoded words. */
std::string FormatAddressList(std::string_view list);

/** "Name: value" folded at blanks into lines of at most 78 characters where it can be,
 *  ended by CR LF. Line breaks inside value become blanks. */
std::string FoldHeader(std::string_view name, std::string_view value);

/** What a message is made of. Texts for headers are UTF-8; body lines are text in
 *  body_charset. */
struct TMessageParts {
  std::string from;        ///< the From header's list
  std::string to;
  std::string cc;
  std::string bcc;         ///< written as a "Bcc:" line when not empty
  std::string subject;
  std::string date;        ///< RFC 5322 date
  std::string message_id;  ///< without angle brackets
  std::string x_mailer;
  std::string confirm_to;  ///< Disposition-Notification-To when not empty
  bool html = false;
  std::vector<std::string> body_lines;  ///< joined by CR LF
  std::string body_charset;             ///< the set body_lines are in: "utf-8", "us-ascii"
  std::vector<std::filesystem::path> images;       ///< inline parts IMAGE1, IMAGE2, ...
  std::vector<std::filesystem::path> attachments;
};

struct TMessageLimits {
  std::size_t max_files_bytes = 192u << 20;  ///< pictures and attachments together; files past it are left out
};

using MimeLog = std::function<void(const std::string&)>;

/** The whole message, header and body, lines ended by CR LF (no dot-stuffing). A file
 *  that cannot be read any more, or that would take the files past their limit, is
 *  left out and logged. boundary_seed makes the part
 *  boundaries (random in real use). */
std::string ComposeMessage(const TMessageParts& parts, const std::string& boundary_seed, const MimeLog& log = {},
                           TMessageLimits limits = {});

/** The date of now in RFC 5322 form with the local offset ("Sun, 13 Dec 2026 05:52:25 +0100"). */
std::string MessageDate();

}  // namespace tessaly::mail
