#pragma once
// The character set of a text file a job brings (the job file itself, its HTML
// template): UTF-8 where the bytes are well-formed UTF-8, else Windows-1252 as COBOL
// programs have always written, unless the job names the set. Everything read is
// turned into UTF-8 once, so that one message never mixes two sets.

#include <optional>
#include <string>
#include <string_view>

namespace tessaly::mail {

enum class TextCharset { Utf8, Windows1252 };

/** True when s is well-formed UTF-8 (no overlong forms, surrogates or code points
 *  past U+10FFFF). */
bool IsValidUtf8(std::string_view s) noexcept;

/** The set a job names ("UTF-8", "UTF8", "WINDOWS-1252", "CP1252", "ISO-8859-1",
 *  "LATIN1", without regard to case), or nothing for a name it does not know.
 *  ISO-8859-1 is read as Windows-1252, whose letters it shares. */
std::optional<TextCharset> CharsetNamed(std::string_view name);

/** The set of a whole file's bytes: the named one when given, else UTF-8 when they
 *  are well-formed UTF-8, else Windows-1252. */
TextCharset DecideCharset(std::string_view bytes, std::optional<TextCharset> named = std::nullopt);

/** Text in charset as UTF-8. A malformed sequence in text said to be UTF-8 becomes
 *  U+FFFD, so what leaves the reader is always well-formed. */
std::string ToUtf8(std::string_view text, TextCharset charset);

/** Text whose set is not known (a log entry, a translation): as it is when it is
 *  well-formed UTF-8, else read as Windows-1252. */
std::string AnyToUtf8(std::string_view text);

/** The MIME name of a UTF-8 text's set: "us-ascii" when it holds only ASCII, else
 *  "utf-8". */
std::string MimeCharsetOf(std::string_view utf8);

}  // namespace tessaly::mail
