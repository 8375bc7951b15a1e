#pragma once
// The server's own error pages (400, 403, 404, 405, 413, 500, 501, ...): one short HTML
// page made the same way wherever the server refuses or fails a request.

#include <string>
#include <string_view>

namespace tessaly {

/** The usual reason phrase of a status ("Not Found"); "Error" for one not listed. */
std::string_view StatusReason(int status) noexcept;

/** The page answered with status: its title and heading are the status and reason,
 *  followed by text, or by a sentence that fits the status when text is empty. */
std::string ErrorPage(int status, std::string_view text = {});

}  // namespace tessaly
