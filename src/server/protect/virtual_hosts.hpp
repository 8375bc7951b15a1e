#pragma once
// Virtual hosts: a request whose host name is listed in VIRTUALS gets its document from
// that host's folder under <home>/Virtuals instead of the document root.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/config_lists.hpp"

namespace tessaly {

/** The host name of a Host header value, without its port ("[::1]:80" -> "[::1]"). */
std::string_view HostNameOf(std::string_view host_header) noexcept;

/** Where a virtual host's documents come from. */
struct TVirtualDocument {
  std::filesystem::path root;      ///< <home>/Virtuals/<folder>
  std::filesystem::path document;  ///< root + path, with the default document for a folder
};

/** The document of path for the host named in host_header when hosts (host name ->
 *  folder) lists it, case ignored; nothing otherwise. */
std::optional<TVirtualDocument> VirtualHostDocument(const TStringIndex& hosts, const std::filesystem::path& home,
                                                    std::string_view host_header, std::string_view path,
                                                    const std::string& default_doc);

}  // namespace tessaly
