/*
 * Maps a request's Host header to a folder under <home>/Virtuals and builds the document path
 * there. HostNameOf strips the port. VirtualHostDocument looks the name up in the host index and
 * appends the default document to a folder request when that file exists.
 */
#include "server/protect/virtual_hosts.hpp"

#include <system_error>

#include "common/text.hpp"

namespace tessaly {

namespace fs = std::filesystem;

std::string_view HostNameOf(std::string_view host) noexcept {
  host = Trim(host);
  // Finding "]" first keeps the colons inside an IPv6 literal from being taken for the port
  // separator.
  if (host.starts_with('[')) {
    const auto end = host.find(']');
    return end == std::string_view::npos ? host : host.substr(0, end + 1);
  }
  // The last colon is taken, so "example.com:8080" gives "example.com".
  const auto colon = host.rfind(':');
  return colon == std::string_view::npos ? host : host.substr(0, colon);
}

std::optional<TVirtualDocument> VirtualHostDocument(const TStringIndex& hosts, const fs::path& home,
                                                    std::string_view host_header, std::string_view path,
                                                    const std::string& default_doc) {
  const std::string_view name = HostNameOf(host_header);
  if (name.empty()) return std::nullopt;
  const std::string* folder = hosts.Find(name);
  if (folder == nullptr) return std::nullopt;
  std::string sub(Trim(*folder));
  // The folder gets exactly one leading "/" and no trailing one: "site/" becomes "/site".
  if (!sub.starts_with('/')) sub.insert(sub.begin(), '/');
  while (!sub.empty() && sub.back() == '/') sub.pop_back();
  TVirtualDocument v;
  v.root = (home / "Virtuals").string() + sub;
  std::string doc = v.root.string() + std::string(path);
  std::error_code ec;
  if (!default_doc.empty()) {
    if (doc.ends_with('/') && fs::exists(doc + default_doc, ec)) doc += default_doc;
    else if (fs::is_directory(doc, ec) && fs::exists(doc + "/" + default_doc, ec)) doc += "/" + default_doc;
  }
  v.document = doc;
  return v;
}

}  // namespace tessaly
