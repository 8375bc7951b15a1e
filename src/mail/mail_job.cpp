/*
 * Reads a job file into a TMailJob in two passes. Read checks the file and its size and splits it
 * into lines. Begin then scans every line for CHARSET and for UTF-8 validity to fix the set, and
 * Text uses that set to convert values, so Begin must run before any Line. Line passes each
 * command line to Command and adds free text to an open memo. End drops an unclosed memo and
 * finishes the template. Reset clears the reader's memo and refusal state at the start of each
 * read.
 */
#include "mail/mail_job.hpp"

#include <optional>
#include <system_error>

#include "common/files.hpp"
#include "common/lt_escape.hpp"
#include "common/text.hpp"
#include "common/text_charset.hpp"

namespace tessaly::mail {

namespace fs = std::filesystem;

namespace {

// The index in kNames equals the AuthType number, from NONE 0 to AUTOSELECT 6; an unknown word
// gives -1, which leaves the override unset.
int AuthTypeOf(const std::string& word) {
  static constexpr std::string_view kNames[] = {"NONE", "PLAIN", "LOGIN", "CRAMMD5", "CRAMSHA1", "NTLM", "AUTOSELECT"};
  for (int i = 0; i < 7; ++i)
    if (word == kNames[i]) return i;
  return -1;
}

int TlsModeOf(const std::string& word) {
  if (word == "NONE") return kTlsNone;
  if (word == "IMPLICIT") return kTlsImplicit;
  if (word == "EXPLICIT") return kTlsExplicit;
  return -1;
}

std::string Trimmed(std::string_view s) { return std::string(TrimCtl(s)); }

/** The tokens of a line that is a command, or nothing for text. */
std::optional<TMailTokens> CommandOf(std::string_view line, char decimal_separator) {
  const std::string_view trimmed = TrimCtl(line);
  if (trimmed.empty() || trimmed.front() == '#') return std::nullopt;
  // "<<" is a "<" of the text: a line whose every "<" is doubled is never a command.
  const std::size_t open = FindCommandLt(line);
  // close is the first '>' anywhere in the line, so a '>' standing before the command's '<' makes
  // close <= open and the line counts as text. For example, "a>b <TO ...>" finds '>' at 1.
  const std::size_t close = line.find('>');
  if (open == std::string_view::npos || close == std::string_view::npos || close <= open) return std::nullopt;
  TMailTokens tokens = Tokenize(line.substr(open + 1, close - open - 1), decimal_separator);
  if (tokens.Count() == 0) return std::nullopt;
  return tokens;
}

/** The value of "<CHARSET=name>", which holds for the whole file wherever it stands. */
const std::string& CharsetValue(const TMailTokens& tokens) { return tokens.At(2) == "=" ? tokens.At(3) : tokens.At(2); }

}  // namespace

std::string TMailJobReader::Text(std::string_view s, bool oem) const {
  if (charset_ == TextCharset::Utf8) return ToUtf8(s, TextCharset::Utf8);
  // Only Windows-1252 jobs can pass through OemToAnsi, and only when both the oem argument and
  // options_.oem_chars are true; addresses pass oem false.
  return ToUtf8(oem && options_.oem_chars ? OemToAnsi(s) : std::string(s), TextCharset::Windows1252);
}

// The set must be known before the first text is taken: a template's rows are filled
// with the job's values while the job is read.
void TMailJobReader::Begin(const std::vector<std::string>& lines, TMailJob& job) {
  std::optional<TextCharset> named;
  bool valid = true;
  for (const std::string& line : lines) {
    // After the first line that is not well-formed UTF-8, valid stays false.
    valid = valid && IsUtf8(line);
    const auto tokens = CommandOf(line, options_.decimal_separator);
    if (!tokens || tokens->At(1) != "CHARSET") continue;
    const std::string& value = CharsetValue(*tokens);
    // Each known CHARSET replaces the earlier one, so the last known name wins; an unknown name is
    // logged and leaves named unchanged.
    if (auto charset = CharsetNamed(value)) named = charset;
    else log_("Charset: " + Trimmed(value) + " unknown, ignored");
  }
  // Lines split at ASCII bytes only, so the file is UTF-8 when every line is.
  charset_ = named ? *named : valid ? TextCharset::Utf8 : TextCharset::Windows1252;
  job.charset = charset_;
}

void TMailJobReader::Reset(TMailJob& job) {
  // Replaces the whole job with defaults, then gives it a fresh template built with the configured
  // limits.
  job = TMailJob{};
  job.tmpl = TMailTemplate(options_.template_limits);
  memo_open_ = false;
  memo_text_.clear();
  memo_var_.clear();
  paste_refusal_logged_ = false;
}

void TMailJobReader::Read(const fs::path& file, TMailJob& job) {
  Reset(job);
  std::error_code ec;
  if (!fs::is_regular_file(file, ec)) {
    job.error = true;
    return;
  }
  // If file_size fails, the size check is skipped; ReadLines is still given max_job_bytes as its
  // limit.
  if (const auto size = fs::file_size(file, ec); !ec && size > options_.max_job_bytes) {
    log_("Job file too large: " + file.string());
    job.error = true;
    return;
  }
  const auto lines = tessaly::ReadLines(file, options_.max_job_bytes);
  if (!lines) {
    job.error = true;
    return;
  }
  Begin(*lines, job);
  log_(std::string("Job file read as ") + (charset_ == TextCharset::Utf8 ? "UTF-8" : "Windows-1252"));
  for (const std::string& line : *lines) Line(line, job);
  End(job);
}

void TMailJobReader::ReadLines(const std::vector<std::string>& lines, TMailJob& job) {
  Reset(job);
  Begin(lines, job);
  for (const std::string& line : lines) Line(line, job);
  End(job);
}

void TMailJobReader::Line(std::string_view line, TMailJob& job) {
  const std::string_view trimmed = TrimCtl(line);
  if (trimmed.empty() || trimmed.front() == '#') return;
  // A line that parses as a command never joins a memo, even while one is open; free text outside
  // a memo is dropped.
  if (const auto tokens = CommandOf(line, options_.decimal_separator)) {
    Command(*tokens, job);
    return;
  }
  // Memo lines are joined with the four characters backslash r backslash n, which EndMemo later
  // turns into CRLF.
  if (memo_open_) memo_text_.append(Text(UnescapeLt(line))).append("\\r\\n");
}

void TMailJobReader::AddressLine(const TMailTokens& tokens, std::string& list) {
  std::string entry;
  ScanKeys(tokens, {"NAME", "EMAIL"}, [&](std::string_view key, const std::string& value) {
    if (key == "NAME") {
      entry = "\"" + Text(TrimCtl(value)) + "\"";
    } else {
      // EMAIL may hold several addresses separated by ';', and a trailing ';' adds no empty entry.
      // For example, EMAIL='a@x;b@y;' gives " <a@x>;<b@y>".
      std::vector<std::string> pieces = Split(value, ';');
      if (!pieces.empty() && pieces.back().empty()) pieces.pop_back();
      for (std::size_t i = 0; i < pieces.size(); ++i)
        entry += (i == 0 ? " <" : ";<") + Text(TrimCtl(pieces[i]), false) + ">";
    }
    return true;
  });
  // A list that is empty or holds only blanks and control characters is replaced; otherwise the
  // entry is appended after ';'.
  if (!TrimCtl(list).empty()) list += ";" + entry;
  else list = entry;
}

void TMailJobReader::EndMemo(TMailJob& job) {
  if (!memo_open_) return;
  memo_open_ = false;
  if (memo_text_.empty()) return;
  std::string text = ReplaceAll(memo_text_, "\\r\\n", "\r\n");
  memo_text_.clear();
  if (!TrimCtl(memo_var_).empty()) {
    // With a variable name, the memo becomes that template variable, trimmed, with line breaks as
    // <BR>; without one, it becomes a single message line that contains CRLFs.
    job.tmpl.SetVar(memo_var_, Trimmed(ReplaceAll(text, "\r\n", "<BR>")));
  } else {
    job.message_lines.push_back(std::move(text));
  }
}

void TMailJobReader::Command(const TMailTokens& tokens, TMailJob& job) {
  const std::string& name = tokens.At(1);
  if (name == "FROM") {
    ScanKeys(tokens, {"NAME", "EMAIL"}, [&](std::string_view key, const std::string& value) {
      if (key == "NAME") {
        job.sender_display = "\"" + Text(TrimCtl(value)) + "\"";
      } else {
        job.sender_address = Text(TrimCtl(value), false);
        job.sender_display += " <" + job.sender_address + ">";
      }
      return true;
    });
  } else if (name == "TO") {
    AddressLine(tokens, job.to_list);
  } else if (name == "CC") {
    AddressLine(tokens, job.cc_list);
  } else if (name == "BCC") {
    AddressLine(tokens, job.bcc_list);
  } else if (name == "SUBJECT") {
    ScanKeys(tokens, {"CONTENT", "BODY"}, [&](std::string_view, const std::string& value) {
      job.subject = Text(TrimCtl(value));
      return true;
    });
  } else if (name == "MESSAGE") {
    ScanKeys(tokens, {"CONTENT", "BODY"}, [&](std::string_view, const std::string& value) {
      job.message_lines.push_back(Text(TrimCtl(value)));
      return true;
    });
  } else if (name == "ATTACHMENT") {
    ScanKeys(tokens, {"FILE"}, [&](std::string_view, const std::string& value) {
      const std::string path = Trimmed(value);
      std::error_code ec;
      // Existence is checked before the allowed folders, so a missing file is logged as not
      // existing; only the path Resolve returns is stored.
      if (path.empty() || !fs::is_regular_file(path, ec)) {
        log_("File: " + path + " Does not exist");
      } else if (auto allowed = options_.allowed.Resolve(path)) {
        job.attachments.push_back(std::move(*allowed));
      } else {
        log_("File: " + path + " refused: outside the allowed folders");
      }
      return true;
    });
  } else if (name == "EMAIL") {
    ScanKeys(tokens, {"TYPE", "CONFIRM"}, [&](std::string_view key, const std::string& value) {
      const std::string word = ToUpper(TrimCtl(value));
      if (key == "TYPE") {
        if (word == "TEXT") job.html = false;
        else if (word == "HTML") job.html = true;
      } else if (word == "Y" || word == "1" || word == "S") {
        job.confirm = true;
      }
      return true;
    });
  } else if (name == "TEMPLATE") {
    Template(tokens, job);
  } else if (name == "VAR") {
    const std::string var = ToUpper(TrimCtl(tokens.At(2)));
    // The name is token 2, upper-cased, and the value is token 4; an empty name sets nothing.
    if (!var.empty()) job.tmpl.SetVar(var, Text(TrimCtl(tokens.At(4))));
  } else if (name == "MEMO") {
    // Opening a memo discards text gathered by an earlier unclosed memo; token 2, possibly empty,
    // names its variable.
    memo_open_ = true;
    memo_text_.clear();
    memo_var_ = tokens.At(2);
  } else if (name == "ENDMEMO") {
    EndMemo(job);
  } else if (name == "BLOCK") {
    const auto result = job.tmpl.Paste(tokens.At(2), tokens.At(3));
    // Only the first TooLarge refusal of a read is logged; Reset clears the flag.
    if (result == TMailTemplate::PasteResult::TooLarge && !paste_refusal_logged_) {
      paste_refusal_logged_ = true;
      log_("Template too large: BLOCK " + ToUpper(TrimCtl(tokens.At(2))) + " and later blocks not pasted");
    }
  } else if (name == "CFGEMAIL") {
    TServerOverrides& o = job.overrides;
    ScanKeys(tokens, {"HOST", "PORT", "AUTHTYPE", "AUTHUSER", "AUTHPASS", "USESSL", "TYPESSL"},
             [&](std::string_view key, const std::string& value) {
               const std::string v = Trimmed(value);
               if (key == "HOST") o.host = v;
               else if (key == "PORT") o.port = v;
               else if (key == "AUTHTYPE") {
                 if (int t = AuthTypeOf(ToUpper(v)); t >= 0) o.auth_type = t;
               } else if (key == "AUTHUSER") o.user = v;
               else if (key == "AUTHPASS") o.password = v;
               else if (key == "USESSL") o.use_tls = v == "Y";
               else if (int m = TlsModeOf(ToUpper(v)); m >= 0) o.tls_mode = m;
               return true;
             });
  }
}

// <TEMPLATE FILE='name' [FILE='other'] [CHARSET='set']>: the first file that exists and
// may be read is the template; without CHARSET its set is found from its own bytes.
void TMailJobReader::Template(const TMailTokens& tokens, TMailJob& job) {
  std::vector<std::string> files;
  std::optional<TextCharset> charset;
  ScanKeys(tokens, {"FILE", "CHARSET"}, [&](std::string_view key, const std::string& value) {
    if (key == "FILE") {
      files.push_back(Trimmed(value));
    } else if (auto named = CharsetNamed(value)) {
      charset = named;
    } else {
      log_("Charset: " + Trimmed(value) + " unknown, ignored");
    }
    return true;
  });
  // Files are tried in the order written: missing ones are skipped silently and refused ones are
  // logged.
  for (const std::string& path : files) {
    std::error_code ec;
    if (path.empty() || !fs::is_regular_file(path, ec)) continue;
    const auto allowed = options_.allowed.Resolve(path);
    if (!allowed) {
      log_("Template: " + path + " refused: outside the allowed folders");
      continue;
    }
    if (!job.tmpl.Load(*allowed, options_.decimal_separator, charset)) log_("Template: " + path + " cannot be read");
    // Returns after the first allowed file, even when Load fails, so no later FILE is tried.
    return;
  }
}

void TMailJobReader::End(TMailJob& job) {
  // A memo still open at the end of the file is dropped.
  memo_open_ = false;
  memo_text_.clear();
  // Finish runs only when the template is not empty.
  if (!job.tmpl.Empty()) job.tmpl.Finish();
}

}  // namespace tessaly::mail
