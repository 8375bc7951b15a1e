#pragma once
// The two encodings the files COBOL programs write come in (UTF-8, and Windows-1252 as
// they were always written) and the UTF-8 every program carries its text in once read:
// report lines, mail jobs and templates, language files, windows and logs.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace tessaly {

/** How the bytes of one file are read. */
enum class TextCharset { Utf8, Windows1252 };

/** The encoding a file's charset command names: UTF-8 (or UTF8), WINDOWS-1252 (or
 *  CP1252, ANSI, ISO-8859-1, LATIN1: Latin-1 is read as Windows-1252, whose letters it
 *  shares) in any case, blanks ignored; nothing for other names. */
std::optional<TextCharset> CharsetNamed(std::string_view name);

/** A byte above 0x7F: text without one is the same in both encodings. */
bool HasHighBytes(std::string_view text) noexcept;
/** Well-formed UTF-8: shortest forms only, no surrogates, nothing past U+10FFFF. */
bool IsUtf8(std::string_view text) noexcept;

/** Decides a file's encoding as its lines go by: a file is UTF-8 when every line is
 *  well-formed UTF-8 and one of them has a byte above 0x7F; anything else is read as
 *  Windows-1252, as files were before UTF-8 was known. */
class TCharsetDetector {
 public:
  void Add(std::string_view line) noexcept {
    if (!HasHighBytes(line)) return;
    high_ = true;
    if (valid_ && !IsUtf8(line)) valid_ = false;
  }
  /** No line had a byte above 0x7F: the lines need no decoding at all. */
  bool Ascii() const noexcept { return !high_; }
  TextCharset Result() const noexcept {
    return high_ && valid_ ? TextCharset::Utf8 : TextCharset::Windows1252;
  }

 private:
  bool high_ = false;
  bool valid_ = true;
};

/** The code point at i, moving i past it; a byte that starts no well-formed sequence
 *  is U+FFFD and moves i by one. */
char32_t NextCodePoint(std::string_view text, std::size_t& i) noexcept;
void AppendUtf8(std::string& out, char32_t code);

/** The Unicode code point of a Windows-1252 byte; the five bytes the code page leaves
 *  undefined become the C1 controls of the same number, so that they come back. */
char32_t Cp1252ToUnicode(unsigned char c) noexcept;
/** The Windows-1252 byte of a code point, or -1 when the code page lacks it. */
int UnicodeToCp1252(char32_t code) noexcept;

/** Text as UTF-8, whichever encoding it was read in. Ill-formed bytes of text read as
 *  UTF-8 become U+FFFD, so what leaves is always well-formed. */
std::string ToUtf8(std::string_view text, TextCharset charset);
/** Windows-1252 bytes as UTF-8. */
inline std::string Cp1252ToUtf8(std::string_view text) { return ToUtf8(text, TextCharset::Windows1252); }
/** Text whose encoding is not known (a log entry, a translation, a setting): as it is
 *  when it is well-formed UTF-8, else read as Windows-1252. */
std::string AnyToUtf8(std::string_view text);
/** UTF-8 text as Windows-1252 bytes: '?' for the characters the code page lacks. */
std::string Utf8ToCp1252(std::string_view text);

/** The characters (code points) of UTF-8 text. */
std::size_t CharCount(std::string_view text) noexcept;
/** The start of the character that holds byte pos (pos itself at a boundary or the end). */
std::size_t CharStart(std::string_view text, std::size_t pos) noexcept;

}  // namespace tessaly
