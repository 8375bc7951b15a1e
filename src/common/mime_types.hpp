#pragma once
// The one table of content types by file extension: the server answers with it for
// files its configured MIME list does not name (the list stays in charge), and the
// mail sender labels its pictures and attachments with it.

#include <string_view>

namespace tessaly {

/** The content type of an extension, with or without its dot, in any case;
 *  "application/octet-stream" when the table lacks it. */
std::string_view ContentTypeOfExtension(std::string_view ext) noexcept;

}  // namespace tessaly
