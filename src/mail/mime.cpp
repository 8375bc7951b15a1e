#include "mail/mime.hpp"

#include <algorithm>
#include <ctime>
#include <system_error>

#include "common/base64.hpp"
#include "common/files.hpp"
#include "common/mime_types.hpp"
#include "common/text.hpp"
#include "common/text_charset.hpp"
#include "common/url_codec.hpp"

namespace tessaly::mail {

namespace fs = std::filesystem;

namespace {

constexpr char kHex[] = "0123456789ABCDEF";
constexpr std::size_t kFoldWidth = 78;

bool IsPrintableAscii(std::string_view s) noexcept {
  for (unsigned char c : s)
    if (c < 0x20 || c > 0x7E) return false;
  return true;
}

/** Length of the UTF-8 sequence that starts with c (1 for a stray byte). */
std::size_t Utf8Length(unsigned char c) noexcept {
  if (c >= 0xF0 && c <= 0xF4) return 4;
  if (c >= 0xE0) return c <= 0xEF ? 3 : 1;
  if (c >= 0xC2) return 2;
  return 1;
}

/** Line breaks and other control characters in a header become blanks. */
std::string HeaderSafe(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = ' ';
  return out;
}

std::string QuoteName(std::string_view name) {
  std::string out = "\"";
  for (char c : name) {
    if (c == '"' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  return out + "\"";
}

/** A parameter of a Content-Type or Content-Disposition line, with what goes in front
 *  of it after the ';': " name=\"value\"" when the value is short plain ASCII, else in
 *  RFC 2231 form on a line of its own (name*=UTF-8''...), cut into numbered pieces
 *  (name*0*=, name*1*=, ...) where it would pass a line of 78. */
std::string Parameter(std::string_view name, std::string_view value) {
  // File names are the bytes on disk: UTF-8 on any current system, else from a
  // Windows-1252 job.
  const std::string utf8 = AnyToUtf8(value);
  if (IsPrintableAscii(utf8) && utf8.find_first_of("\"\\") == std::string::npos && utf8.size() <= 60)
    return " " + std::string(name) + "=\"" + utf8 + "\"";
  // The unreserved characters of a URL are attr-chars of RFC 2231/5987 too.
  const std::string encoded = UrlEncode(utf8, UrlEncoding::Segment);
  const std::string whole = "\t" + std::string(name) + "*=UTF-8''" + encoded;
  if (whole.size() <= kFoldWidth) return "\r\n" + whole;
  std::string out;
  for (std::size_t i = 0, n = 0; i < encoded.size(); ++n) {
    const std::string head = "\t" + std::string(name) + "*" + std::to_string(n) + "*=" + (n == 0 ? "UTF-8''" : "");
    // Room for the piece and the ';' that follows it; a piece never ends inside a "%XX".
    std::size_t end = std::min(i + std::max<std::size_t>(kFoldWidth - head.size() - 1, 3), encoded.size());
    if (end < encoded.size()) {
      if (encoded[end - 1] == '%') end -= 1;
      else if (encoded[end - 2] == '%') end -= 2;
    }
    if (n > 0) out += ";";
    out += "\r\n" + head + encoded.substr(i, end - i);
    i = end;
  }
  return out;
}

/** Body text with every line end made CR LF and a final CR LF. */
std::string BodyText(const std::vector<std::string>& lines) {
  std::string joined;
  for (const std::string& line : lines) joined.append(line).append("\r\n");
  std::string out;
  out.reserve(joined.size());
  for (std::size_t i = 0; i < joined.size(); ++i) {
    const char c = joined[i];
    if (c == '\r') {
      out.append("\r\n");
      if (i + 1 < joined.size() && joined[i + 1] == '\n') ++i;
    } else if (c == '\n') {
      out.append("\r\n");
    } else {
      out.push_back(c);
    }
  }
  return out;
}

bool NeedsEncoding(std::string_view text) noexcept {
  std::size_t line = 0;
  for (unsigned char c : text) {
    if (c >= 0x80 || c == 0) return true;
    line = c == '\n' ? 0 : line + 1;
    if (line > 998) return true;
  }
  return false;
}

std::string TextPart(const TMessageParts& parts) {
  const std::string text = BodyText(parts.body_lines);
  std::string out = "Content-Type: " + std::string(parts.html ? "text/html" : "text/plain") + "; charset=\"" +
                    parts.body_charset + "\"\r\n";
  std::size_t high = 0;
  for (unsigned char c : text) high += c >= 0x80;
  // Quoted-printable keeps Latin text readable at little cost, but writes each byte of
  // a Chinese letter as "=XX": where a third of the bytes are past ASCII, base64 is
  // the smaller.
  if (high * 3 > text.size()) {
    out += "Content-Transfer-Encoding: base64\r\n\r\n" + Base64Encode(text, Base64Lines::Mime);
  } else if (NeedsEncoding(text)) {
    out += "Content-Transfer-Encoding: quoted-printable\r\n\r\n" + QuotedPrintable(text);
  } else {
    out += "Content-Transfer-Encoding: 7bit\r\n\r\n" + text;
  }
  return out;
}

/** A file as a base64 part, taken from budget; empty when it cannot be read or the
 *  budget has no room for it. */
std::string FilePart(const fs::path& file, std::string_view content_id, const MimeLog& log, std::size_t& budget) {
  std::error_code ec;
  const auto size = fs::file_size(file, ec);
  if (!ec && size > budget) {
    if (log) log("File: " + file.string() + " too large for the mail, not sent");
    return {};
  }
  // The paths were checked against the allowed folders: no link is followed at the end.
  auto data = TryReadFileNofollow(file, budget);
  if (!data) {
    if (log) log("File: " + file.string() + " cannot be read, not sent");
    return {};
  }
  budget -= data->size();
  const std::string name = file.filename().string();
  std::string out = "Content-Type: " + std::string(ContentTypeOfExtension(file.extension().native())) + ";" +
                    Parameter("name", name) + "\r\n";
  out += "Content-Transfer-Encoding: base64\r\n";
  if (!content_id.empty()) {
    out += "Content-ID: <" + std::string(content_id) + ">\r\n";
    out += "Content-Disposition: inline;" + Parameter("filename", name) + "\r\n\r\n";
  } else {
    out += "Content-Disposition: attachment;" + Parameter("filename", name) + "\r\n\r\n";
  }
  out += Base64Encode(*data, Base64Lines::Mime);
  return out;
}

std::string Multipart(std::string_view type, std::string_view boundary, const std::vector<std::string>& parts,
                      std::string_view extra = {}) {
  std::string out = "Content-Type: multipart/" + std::string(type) + ";\r\n\tboundary=\"" + std::string(boundary) +
                    "\"" + std::string(extra) + "\r\n\r\nThis is a multi-part message in MIME format.\r\n";
  for (const std::string& part : parts) {
    out += "\r\n--" + std::string(boundary) + "\r\n" + part;
    if (!out.ends_with("\r\n")) out += "\r\n";
  }
  out += "\r\n--" + std::string(boundary) + "--\r\n";
  return out;
}

}  // namespace

std::string QuotedPrintable(std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 8);
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find("\r\n", start);
    const bool last = end == std::string_view::npos;
    if (last) end = text.size();
    const std::string_view line = text.substr(start, end - start);
    std::size_t width = 0;
    for (std::size_t i = 0; i < line.size(); ++i) {
      const auto c = static_cast<unsigned char>(line[i]);
      const bool at_end = i + 1 == line.size();
      std::string piece;
      if ((c >= 33 && c <= 126 && c != '=') || ((c == ' ' || c == '\t') && !at_end)) {
        piece.assign(1, static_cast<char>(c));
      } else {
        piece = {'=', kHex[c >> 4], kHex[c & 15]};
      }
      // 76 characters at most: the soft break "=" needs the last place.
      if (width + piece.size() > (at_end ? 76 : 75)) {
        out.append("=\r\n");
        width = 0;
      }
      out.append(piece);
      width += piece.size();
    }
    if (last) break;
    out.append("\r\n");
    start = end + 2;
  }
  return out;
}

std::string EncodeHeaderText(std::string_view utf8) {
  if (IsPrintableAscii(utf8)) return std::string(utf8);
  // Encoded words cut between whole characters, of 42 bytes at most: 68 characters
  // ("=?UTF-8?B?" + 56 + "?="), under the 75 an encoded word may have, and short
  // enough that "Subject: " and one word still fit a line of 78.
  std::string out;
  std::size_t i = 0;
  while (i < utf8.size()) {
    std::size_t end = i;
    while (end < utf8.size()) {
      std::size_t n = Utf8Length(static_cast<unsigned char>(utf8[end]));
      if (end + n > utf8.size()) n = utf8.size() - end;
      if (end + n - i > 42) break;
      end += n;
    }
    if (end == i) end = i + 1;
    if (!out.empty()) out.push_back(' ');
    out += "=?UTF-8?B?" + Base64Encode(utf8.substr(i, end - i)) + "?=";
    i = end;
  }
  return out;
}

std::vector<TAddress> ParseAddressList(std::string_view list) {
  std::vector<TAddress> out;
  std::vector<std::string> items;
  std::string item;
  bool quoted = false;
  for (char c : list) {
    if (c == '"') quoted = !quoted;
    if (!quoted && (c == ',' || c == ';')) {
      items.push_back(std::move(item));
      item.clear();
    } else {
      item.push_back(c);
    }
  }
  items.push_back(std::move(item));
  for (const std::string& raw : items) {
    const std::string_view text = Trim(raw);
    if (text.empty()) continue;
    TAddress a;
    const std::size_t open = text.rfind('<');
    const std::size_t close = open == std::string_view::npos ? open : text.find('>', open);
    if (open != std::string_view::npos && close != std::string_view::npos) {
      a.address = std::string(Trim(text.substr(open + 1, close - open - 1)));
      std::string_view name = Trim(text.substr(0, open));
      if (name.size() >= 2 && name.front() == '"' && name.back() == '"') name = name.substr(1, name.size() - 2);
      a.name = std::string(name);
    } else {
      a.address = std::string(text);
    }
    out.push_back(std::move(a));
  }
  return out;
}

std::string FormatAddressList(std::string_view list) {
  std::string out;
  for (const TAddress& a : ParseAddressList(HeaderSafe(list))) {
    if (!out.empty()) out += ", ";
    if (!a.name.empty()) out += (IsPrintableAscii(a.name) ? QuoteName(a.name) : EncodeHeaderText(a.name)) + " ";
    out += "<" + a.address + ">";
  }
  return out;
}

std::string FoldHeader(std::string_view name, std::string_view value) {
  const std::string flat = HeaderSafe(value);
  std::string out(name);
  out += ":";
  std::size_t width = out.size();
  std::size_t i = 0;
  bool first = true;
  while (i < flat.size()) {
    std::size_t word_start = i;
    while (word_start < flat.size() && flat[word_start] == ' ') ++word_start;
    if (word_start == flat.size()) break;
    std::size_t word_end = flat.find(' ', word_start);
    if (word_end == std::string::npos) word_end = flat.size();
    const std::string_view word(flat.data() + word_start, word_end - word_start);
    // The first word stays after the name even where it passes 78: a value that
    // began on the next line would be read with a leading blank by some parsers.
    if (!first && width + 1 + word.size() > kFoldWidth) {
      out += "\r\n";
      width = 0;
    }
    out += ' ';
    out += word;
    width += 1 + word.size();
    first = false;
    i = word_end;
  }
  return out + "\r\n";
}

std::string MessageDate() {
  static constexpr std::string_view kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr std::string_view kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  const long offset = tm.tm_gmtoff / 60;
  const long abs_offset = offset < 0 ? -offset : offset;
  char buf[64];
  std::snprintf(buf, sizeof buf, "%s, %d %s %d %02d:%02d:%02d %c%02ld%02ld", kDays[tm.tm_wday].data(), tm.tm_mday,
                kMonths[tm.tm_mon].data(), tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec,
                offset < 0 ? '-' : '+', abs_offset / 60, abs_offset % 60);
  return buf;
}

std::string ComposeMessage(const TMessageParts& parts, const std::string& boundary_seed, const MimeLog& log,
                           TMessageLimits limits) {
  std::string head;
  head += FoldHeader("Date", parts.date);
  head += FoldHeader("From", FormatAddressList(parts.from));
  if (!Trim(parts.to).empty()) head += FoldHeader("To", FormatAddressList(parts.to));
  if (!Trim(parts.cc).empty()) head += FoldHeader("Cc", FormatAddressList(parts.cc));
  if (!Trim(parts.bcc).empty()) head += FoldHeader("Bcc", FormatAddressList(parts.bcc));
  head += FoldHeader("Subject", EncodeHeaderText(HeaderSafe(parts.subject)));
  if (!parts.message_id.empty()) head += FoldHeader("Message-ID", "<" + parts.message_id + ">");
  head += "MIME-Version: 1.0\r\n";
  if (!parts.x_mailer.empty()) head += FoldHeader("X-Mailer", parts.x_mailer);
  if (!parts.confirm_to.empty()) head += FoldHeader("Disposition-Notification-To", FormatAddressList(parts.confirm_to));

  std::string body = TextPart(parts);
  std::size_t budget = limits.max_files_bytes;
  if (parts.html && !parts.images.empty()) {
    std::vector<std::string> related{body};
    for (std::size_t i = 0; i < parts.images.size(); ++i) {
      std::string part = FilePart(parts.images[i], "IMAGE" + std::to_string(i + 1), log, budget);
      if (!part.empty()) related.push_back(std::move(part));
    }
    body = Multipart("related", "=_related_" + boundary_seed, related, ";\r\n\ttype=\"text/html\"");
  }
  if (!parts.attachments.empty()) {
    std::vector<std::string> mixed{body};
    for (const fs::path& file : parts.attachments) {
      std::string part = FilePart(file, {}, log, budget);
      if (!part.empty()) mixed.push_back(std::move(part));
    }
    body = Multipart("mixed", "=_mixed_" + boundary_seed, mixed);
  }
  return head + body;
}

}  // namespace tessaly::mail
