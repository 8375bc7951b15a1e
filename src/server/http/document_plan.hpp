#pragma once
// How a document answer goes out, decided from one look at its file: from the cache,
// from the file (sendfile at the range's offset, or read in pieces under TLS), or after
// a worker has compressed it. No networking here: the session carries the plan out.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "server/http/connection.hpp"
#include "server/http/http_head.hpp"
#include "server/http/listener_state.hpp"
#include "server/http/static_files.hpp"

namespace tessaly {

struct DocumentPlan {
  enum class Step {
    Missing,         ///< not a regular file: 404
    Unsatisfiable,   ///< the range is past the end: 416 with content_range
    CompressFirst,   ///< the coded form is not kept yet: have it made, then plan again
    Send,
  };
  Step what = Step::Missing;
  int status = 200;
  std::string_view content_type;
  std::string last_modified;
  std::string content_range;
  Encoding encoding = Encoding::Identity;
  std::uint64_t size = 0;  ///< the file's
  std::chrono::system_clock::time_point mtime;
  std::uint64_t first = 0;  ///< of the body within data or the file
  std::uint64_t count = 0;
  /** Send: the bytes in memory, or null for the file; CompressFirst: the file's
   *  content when it is cached, else null (the worker reads the file). */
  std::shared_ptr<const std::string> data;

  /** The header's fields, viewing this plan and answer. */
  HeadFields Fields(const TAnswer& answer) const;
};

/** Plans the answer for answer.document. may_compress false: a coded form that is not
 *  kept is not asked for (the document goes out as it is). */
DocumentPlan PlanDocument(TListenerState& st, const TRequest& request, const TAnswer& answer, bool may_compress);

/** Work for a worker: content (or, when null, the file of that size) in that coding;
 *  null when the file cannot be read as it was or zlib fails. */
std::shared_ptr<const std::string> CompressDocument(const std::filesystem::path& file,
                                                     const std::shared_ptr<const std::string>& content,
                                                     std::uint64_t size, Encoding encoding) noexcept;

/** The name under which a document's coded form is being made (at most once at a time). */
std::string CompressionKey(const std::filesystem::path& file, Encoding encoding);

}  // namespace tessaly
