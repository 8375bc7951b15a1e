#pragma once
// The character set of a text file a job brings (the job file itself, its HTML
// template): UTF-8 where the bytes are well-formed UTF-8, else Windows-1252 as COBOL
// programs have always written, unless the job names the set. Everything read is
// turned into UTF-8 once, so that one message never mixes two sets.

#include <optional>
#include <string>
#include <string_view>

#include "common/text_charset.hpp"

namespace tessaly::mail {

/** The set of a whole file's bytes: the named one when given, else UTF-8 when they
 *  are well-formed UTF-8, else Windows-1252. */
TextCharset DecideCharset(std::string_view bytes, std::optional<TextCharset> named = std::nullopt);

/** The MIME name of a UTF-8 text's set: "us-ascii" when it holds only ASCII, else
 *  "utf-8". */
std::string MimeCharsetOf(std::string_view utf8);

}  // namespace tessaly::mail
