// The mail job language: a job file's lines, and a template made of the same bytes,
// read, pasted and filled; then the message made of the result. Nothing may crash,
// hang or grow without bound.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/files.hpp"
#include "mail/mail_job.hpp"
#include "mail/mime.hpp"
#include "mail/template_images.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tessaly::mail;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto lines = tessaly::SplitLines(text);

  TJobReadOptions options;
  options.oem_chars = size % 2 == 1;
  options.decimal_separator = size % 3 == 0 ? ',' : '.';
  options.template_limits.max_bytes = 1u << 20;
  TMailJobReader reader(options, [](const std::string&) {});
  TMailJob job;
  reader.ReadLines(lines, job);

  // The same bytes as a template, with the job's commands acting on it.
  job.tmpl.LoadLines(lines, "/nonexistent/tpl.htm", options.decimal_separator);
  for (const std::string& line : lines) {
    const TMailTokens tokens = Tokenize(line, options.decimal_separator);
    if (tokens.At(1) == "BLOCK") job.tmpl.Paste(tokens.At(2), tokens.At(3));
    if (tokens.At(1) == "VAR") job.tmpl.SetVar(tokens.At(2), tokens.At(4));
  }
  job.tmpl.Finish();
  std::vector<std::string> body = job.tmpl.Lines();
  RewriteTemplateImages(body, "/nonexistent", "/nonexistent", tessaly::TAllowedFolders{});

  TMessageParts parts;
  parts.from = job.sender_display;
  parts.to = job.to_list;
  parts.cc = job.cc_list;
  parts.bcc = job.bcc_list;
  parts.subject = job.subject;
  parts.html = job.html;
  parts.body_lines = body;
  parts.body_charset = "utf-8";
  const std::string message = ComposeMessage(parts, "fuzz");
  (void)ParseAddressList(text);
  (void)QuotedPrintable(text);
  (void)message;
  return 0;
}
