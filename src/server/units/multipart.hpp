#pragma once
// multipart/form-data bodies taken apart into a query-style list ("a=1&b=x+y"), with
// uploaded files stored in the server's private work folder. A file field contributes
// name=<stored path> (the path is not encoded); any other field name=<form-encoded
// value>. A stored name is 32 random hexadecimal digits, "-", and the sent file name
// made safe (SafeUploadName): the client chooses neither a folder nor a name the
// server would take for one of its own files.

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace tessaly {

/** Bounds for one body. Parts or files beyond them are not taken apart. */
struct MultipartLimits {
  std::size_t max_parts = 1000;            ///< parts read from one body
  std::size_t max_files = 100;             ///< files stored from one body
  std::size_t max_part_header = 16 * 1024;  ///< bytes of one part's header block
};

struct MultipartResult {
  /** The query-style list that replaces the body text. */
  std::string query;
  /** Full paths of the files stored, in body order (the caller deletes them after
   *  answering). */
  std::vector<std::filesystem::path> uploaded_files;
  /** True when a limit stopped the split or the body ended inside a part. */
  bool truncated = false;
  /** Files left out because uploads are not allowed (UploadPolicy::Drop). */
  std::size_t dropped_files = 0;
};

/** What becomes of the files of a multipart body: stored (AllowUploads), or dropped
 *  while the text fields are still taken. */
enum class UploadPolicy { Store, Drop };

/** True when the request's content type contains "multipart/form-data" (case ignored). */
bool IsMultipartFormData(std::string_view content_type);

/** The boundary named by a content type: the text after "boundary=" to its end,
 *  trimmed, without enclosing double quotes. Empty when there is none. */
std::string MultipartBoundary(std::string_view content_type);

/** The file name (no folder) under which an upload sent as sent_name is stored: the
 *  sent name without any folder part ("/" or "\"), cut at its first "." and followed
 *  by its extension (from its last "."), so "report.final.pdf" -> "report.pdf". Bytes
 *  other than A-Z a-z 0-9 - _ become "_"; an empty stem becomes "upload"; stem and
 *  extension are cut to bounded lengths. Never empty, never "." or "..". */
std::string SafeUploadName(std::string_view sent_name);

/** Creates a new file in folder for an upload sent as sent_name: 32 random
 *  hexadecimal digits + "-" + SafeUploadName(sent_name). The file is created
 *  exclusively, never through a symbolic link, with mode 0600, and holds data.
 *  Throws std::system_error "cannot write <path>" on failure. */
std::filesystem::path StoreUpload(const std::filesystem::path& folder, std::string_view sent_name,
                                  std::string_view data);

/** Takes a multipart body apart. boundary is MultipartBoundary(content type); an empty
 *  boundary gives an empty result. A part's field name and file name come from a
 *  "Content-Disposition:" line that is the part header's first line after the boundary
 *  line; a part with a non-empty file name is stored with StoreUpload, or, with
 *  UploadPolicy::Drop, left out of the result and counted in dropped_files. Malformed bodies
 *  never fail: what can be read is returned. Throws std::system_error only when an
 *  upload cannot be written; the files stored before are then deleted. */
MultipartResult SplitMultipart(std::string_view body, std::string_view boundary,
                               const std::filesystem::path& folder,
                               const MultipartLimits& limits = {},
                               UploadPolicy uploads = UploadPolicy::Store);

}  // namespace tessaly
