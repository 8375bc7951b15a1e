#pragma once
// Scrambling of the passwords stored in settings files. This is obfuscation kept for
// file compatibility, not encryption: files holding scrambled values are written 0600.

#include <string>
#include <string_view>

namespace tessaly {

/** Plain text to its stored form: a rotating substitution over A-Z, a-z, 0-9; other
 *  characters pass unchanged. */
std::string ScrambleText(std::string_view plain);
/** Stored form back to plain text. */
std::string UnscrambleText(std::string_view stored);

}  // namespace tessaly
