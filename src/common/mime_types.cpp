/*
 * Looks up a file extension in a fixed table of extension and content-type pairs.
 */
#include "common/mime_types.hpp"

#include <utility>

#include "common/text.hpp"

namespace tessaly {

namespace {

// The shipped server settings (home/tessaly.dat) list the same types for the same
// extensions; XML is application/xml, the type RFC 7303 prefers to text/xml.
constexpr std::pair<std::string_view, std::string_view> kTypes[] = {
    {"html", "text/html"},
    {"htm", "text/html"},
    {"shtml", "text/html"},
    {"css", "text/css"},
    {"txt", "text/plain"},
    {"text", "text/plain"},
    {"log", "text/plain"},
    {"csv", "text/csv"},
    {"xml", "application/xml"},
    {"js", "application/javascript"},
    {"mjs", "application/javascript"},
    {"json", "application/json"},
    {"wasm", "application/wasm"},
    {"pdf", "application/pdf"},
    {"zip", "application/zip"},
    {"gz", "application/gzip"},
    {"rtf", "application/rtf"},
    {"doc", "application/msword"},
    {"xls", "application/vnd.ms-excel"},
    {"docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
    {"xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
    {"bin", "application/octet-stream"},
    {"exe", "application/octet-stream"},
    {"gif", "image/gif"},
    {"jpg", "image/jpeg"},
    {"jpeg", "image/jpeg"},
    {"jpe", "image/jpeg"},
    {"png", "image/png"},
    {"bmp", "image/bmp"},
    {"svg", "image/svg+xml"},
    {"ico", "image/x-icon"},
    {"webp", "image/webp"},
    {"tif", "image/tiff"},
    {"tiff", "image/tiff"},
    {"woff", "font/woff"},
    {"woff2", "font/woff2"},
};

}  // namespace

std::string_view ContentTypeOfExtension(std::string_view ext) noexcept {
  // Only one leading dot is removed: ".JPG" becomes "JPG" and matches "jpg" (image/jpeg), while
  // "..jpg" keeps a dot and matches nothing.
  if (ext.starts_with('.')) ext.remove_prefix(1);
  // Entries are compared in order without regard to case, and the first match wins. Several
  // extensions share one type, such as htm and shtml with text/html.
  for (const auto& [e, type] : kTypes)
    if (IEquals(ext, e)) return type;
  // An empty or unknown extension falls back to the generic binary type, the same type the table
  // gives bin and exe.
  return "application/octet-stream";
}

}  // namespace tessaly
