// A property of the mail job language's escape: lines of any text with every "<"
// doubled (what the copybook routine CGW-TEXT-ESCAPE writes), put between MEMO and
// ENDMEMO, reach the mail as written (in UTF-8) and form no command: no recipient, attachment,
// server, template or variable comes from them.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "common/lt_escape.hpp"
#include "common/text.hpp"
#include "common/text_charset.hpp"
#include "mail/mail_job.hpp"

using namespace tessaly::mail;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 16 * 1024) return 0;
  const std::string input(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> lines{"<MEMO>"};
  std::string expected;
  for (std::string& text : tessaly::SplitAny(input, "\r\n")) {
    lines.push_back(tessaly::EscapeLt(text));
    // Blank lines and comment lines never reach a memo: the same holds escaped.
    const std::string_view t = TrimCtl(text);
    if (!t.empty() && t.front() != '#') expected += text + "\\r\\n";
  }
  lines.push_back("<ENDMEMO>");

  TJobReadOptions options;
  options.allowed.Add("/");  // any file could be read: none must be asked for
  TMailJob job;
  TMailJobReader reader(options, [](const std::string&) { __builtin_trap(); });
  reader.ReadLines(lines, job);
  expected = tessaly::ReplaceAll(expected, "\\r\\n", "\r\n");
  // The job holds its texts as UTF-8: read as such when the whole file is UTF-8, else
  // from Windows-1252.
  if (!tessaly::IsUtf8(input)) expected = tessaly::Cp1252ToUtf8(expected);
  if (expected.empty() ? !job.message_lines.empty()
                       : job.message_lines != std::vector<std::string>{expected})
    __builtin_trap();
  if (!job.attachments.empty() || !job.to_list.empty() || !job.cc_list.empty() || !job.bcc_list.empty() ||
      !job.subject.empty() || !job.sender_address.empty() || !job.overrides.host.empty() || job.html ||
      !job.tmpl.Empty())
    __builtin_trap();
  return 0;
}
