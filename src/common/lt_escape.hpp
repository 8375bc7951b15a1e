#pragma once
// The escape of "<" in the printed text of report files and mail jobs. Both languages
// take a "<" as the start of a command, so a program that writes what a visitor typed
// doubles every "<" in it: "<<" is one "<" printed as text and never starts a command.
// Pairs are counted from the start of the text, so "<<<B>" is a "<" and then <B>.

#include <cstddef>
#include <string>
#include <string_view>

namespace tessaly {

/** Text with every "<" doubled: what the COBOL copybook routine CGW-TEXT-ESCAPE does. */
std::string EscapeLt(std::string_view text);

/** Text with each "<<" pair (counted from the start) turned into one "<". */
std::string UnescapeLt(std::string_view text);

/** The position of the first "<" at or after from that is not part of a "<<" pair
 *  (pairs counted from from), or npos: where a command may start. */
std::size_t FindCommandLt(std::string_view text, std::size_t from = 0) noexcept;

/** Whether text starts with a "<" that is not the first of a "<<" pair. */
bool StartsWithCommandLt(std::string_view text) noexcept;

}  // namespace tessaly
