// Page output built from client values: whatever values a client sends, put next to
// each other the ways COBOL programs do (each field of the record as the gateway
// builds it, padded to its size; trimmed; cut into its blank-separated words by
// STRING ... DELIMITED BY SPACE or UNSTRING), the line the program writes runs no page
// command. The input is split at 0x01 into values; the first byte of each gives its
// field's size and how the program uses it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "common/http_project.hpp"
#include "common/text.hpp"
#include "server/cobol/cookies.hpp"
#include "server/cobol/page_output.hpp"
#include "server/cobol/request_vars.hpp"
#include "server/cobol/var_file.hpp"

namespace {

using namespace tessaly;
using namespace tessaly::cobol;

std::vector<std::string_view> Split(std::string_view text) {
  std::vector<std::string_view> values;
  for (std::size_t at = 0;;) {
    const std::size_t end = text.find('\x01', at);
    values.push_back(text.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at));
    if (end == std::string_view::npos || values.size() >= 64) return values;
    at = end + 1;
  }
}

// The field as the program's record holds it: the variable file's lines of the value,
// joined and padded to the field's size, as the gateway builds the record.
std::string RecordField(std::string_view value, std::size_t size) {
  ThttpParameter field;
  field.Size = std::to_string(size);
  std::string record;
  for (const std::string& line : FieldLines(field, ClientValue(value))) record += line.substr(4);
  record.resize(size, ' ');
  return record;
}

// One value as the program writes it.
std::string AsWritten(std::string_view raw) {
  if (raw.empty()) return {};
  const auto how = static_cast<unsigned char>(raw.front());
  const std::string field = RecordField(raw.substr(1), 1 + (how >> 3));
  switch (how & 3) {
    case 0: return field;                          // the record's field as it is
    case 1: return std::string(Trim(field));       // FUNCTION TRIM
    case 2: {                                      // one of its words (UNSTRING)
      const auto words = SplitAny(field, " ");
      return words.empty() ? std::string() : words[(how >> 2) % words.size()];
    }
    default: return field.substr(0, field.find(' '));  // DELIMITED BY SPACE
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::string line;
  for (std::string_view value : Split(text)) line += AsWritten(value);
  // No join of client values makes the command mark.
  if (line.find("<@") != std::string::npos) std::abort();

  PageSettings settings;
  settings.version = "HTTP/1.1";
  TCookieLines cookies;
  TPageOutput page(settings, &cookies);
  page.SetStdHeader("text/html");
  const std::string header = page.Header();
  std::string expected;
  for (const std::string& piece : {line, "  " + line}) {
    page.ProcessLine(piece);
    expected += ReplaceAll(piece, "/'/", "\"") + "\r\n";
  }
  page.EndOutput();
  // Nothing ran: no session value, no cookie, no mail, the header as it was, and the
  // lines reached the page as they were written.
  if (!page.SessionSaves().empty() || !cookies.empty() || !page.MailJobs().empty()) std::abort();
  if (page.Header() != header) std::abort();
  if (page.Output() != expected) std::abort();
  return 0;
}
