#pragma once
// The local control key: a random secret the server keeps in its home folder. Whoever
// can read that file may reload, restart and watch the server and use the developer
// interface (the key goes in the X-Tessaly-Key header); the address a request comes
// from grants nothing, since a proxy or a browser on the server's machine shares it.
// The server creates or loads the key at start; the window programs, the editor and
// tools read it to send it.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace tessaly {

/** Name of the key file in the home folder. */
inline constexpr const char* kLocalKeyFile = "tessaly.key";
/** Request header that carries the key. */
inline constexpr const char* kLocalKeyHeader = "X-Tessaly-Key";
/** A key is this many lower-case hexadecimal digits (256 random bits). */
inline constexpr std::size_t kLocalKeyLength = 64;

/** The key file of home. */
std::filesystem::path LocalKeyPath(const std::filesystem::path& home);

/** The server's key. The key file is trusted when it is a regular file (not a link)
 *  owned by this process's user, that nobody but that user may write and that other
 *  users outside its group may not read, holding one key; its key is then kept. Any
 *  other file (or none) is replaced by a new key in a file of mode 0600, written to a
 *  new temporary file (O_EXCL, O_NOFOLLOW) and renamed over it. log receives one line
 *  for each file refused and each key made, never the key. Throws std::system_error
 *  "cannot write <file>" when no key file can be written: nobody could then present
 *  the key, and local control is off. */
std::string LoadOrCreateLocalKey(const std::filesystem::path& home,
                                 const std::function<void(const std::string&)>& log = {});

/** For a client of the server: the key in home's key file; nothing when the file is
 *  missing, unreadable, a link, or holds no key. */
std::optional<std::string> ReadLocalKey(const std::filesystem::path& home);

/** True when offered is the key: same length and bytes, compared in a time that does
 *  not depend on where they differ. An empty key matches nothing. */
bool LocalKeyMatches(std::string_view key, std::string_view offered);

/** True when text is a well-formed key (kLocalKeyLength lower-case hex digits). */
bool IsLocalKey(std::string_view text);

}  // namespace tessaly
