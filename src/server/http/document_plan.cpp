/*
 * Turns a document answer into a DocumentPlan from one look at its file: a range check, a choice
 * of content coding, a cache lookup for the bytes, then the status, length and Content-Range the
 * header needs. When a wanted coded form is neither kept nor being made, the plan says
 * CompressFirst; the caller has CompressDocument make it and plans again. CompressionKey names
 * that work, so a second request sends the document uncoded instead of compressing it too.
 */
#include "server/http/document_plan.hpp"

#include "common/dates.hpp"
#include "common/files.hpp"

namespace tessaly {

// f.extra points at answer.headers, so the answer must outlive the returned fields; an identity
// coding leaves f.encoding empty, so no Content-Encoding is written.
HeadFields DocumentPlan::Fields(const TAnswer& answer) const {
  HeadFields f;
  f.status = status;
  f.content_type = content_type;
  f.last_modified = last_modified;
  f.extra = &answer.headers;
  f.content_range = content_range;
  if (encoding != Encoding::Identity) f.encoding = EncodingName(encoding);
  f.length = count;
  return f;
}

DocumentPlan PlanDocument(TListenerState& st, const TRequest& request, const TAnswer& answer, bool may_compress) {
  DocumentPlan plan;
  const TFileFacts facts = FileFacts(answer.document);
  // A missing file, or anything that is not a regular file, leaves the plan at Step::Missing.
  if (!facts.found || !facts.regular) return plan;
  plan.size = facts.size;
  plan.mtime = facts.mtime;
  // content_type views answer.content_type or a literal, so the plan must not outlive the answer.
  plan.content_type = answer.content_type.empty() ? std::string_view("application/octet-stream")
                                                  : std::string_view(answer.content_type);
  TByteRange range;
  RangeResult ranged = RangeResult::Whole;
  // Without a Range header the whole file goes out; range is read only when ParseRange answers
  // Partial.
  if (const std::string* h = request.Header("Range")) ranged = ParseRange(*h, plan.size, range);
  if (ranged == RangeResult::Unsatisfiable) {
    plan.what = DocumentPlan::Step::Unsatisfiable;
    plan.content_range = "bytes */" + std::to_string(plan.size);
    return plan;
  }
  const bool partial = ranged == RangeResult::Partial;
  const auto& s = st.settings;
  // Only whole answers are coded, and only for sizes from compress_min through compress_max
  // inclusive.
  if (!partial && s.compress && plan.size >= s.compress_min && plan.size <= s.compress_max &&
      IsCompressible(plan.content_type)) {
    if (const std::string* accept = request.Header("Accept-Encoding")) plan.encoding = ChooseEncoding(*accept);
  }

  const std::string& path = answer.document.native();
  // The cache is looked up by path together with the size and mtime just read. A hit gives the
  // coded form or null; on a miss a coded form may still be kept on its own.
  TFileCache::Entry* entry = st.cache.Find(path, plan.size, plan.mtime);
  if (entry) {
    plan.data = entry->Form(plan.encoding);
  } else if (plan.encoding != Encoding::Identity) {
    plan.data = st.cache.FindEncoded(path, plan.size, plan.mtime, plan.encoding);
  }
  if (plan.encoding != Encoding::Identity && !plan.data) {
    // When CompressFirst is chosen, the cached uncoded bytes go along so the worker need not read
    // the file.
    if (may_compress && !st.compressing.contains(CompressionKey(answer.document, plan.encoding))) {
      plan.what = DocumentPlan::Step::CompressFirst;
      if (entry) plan.data = entry->data;
      return plan;
    }
    // Another request is making this form: this one goes out as it is rather than
    // compressing the same document twice at once.
    plan.encoding = Encoding::Identity;
    plan.data = entry ? entry->data : nullptr;
  }
  plan.what = DocumentPlan::Step::Send;
  plan.last_modified = entry ? entry->last_modified : HttpDate(plan.mtime);
  // A coded form in memory may be shorter than the file, so count follows data when there is any.
  plan.count = plan.data ? plan.data->size() : plan.size;
  if (partial) {
    plan.status = 206;
    plan.first = range.first;
    // A 1000-byte file with bytes=100-199 starts at 100 and gets "bytes 100-199/1000".
    plan.count = range.Length();
    plan.content_range = "bytes " + std::to_string(range.first) + "-" + std::to_string(range.last) + "/" +
                         std::to_string(plan.size);
  }
  return plan;
}

// Without cached content the file is read and must still have exactly size bytes, else null. Being
// noexcept, any exception, such as a failing compression, also becomes null.
std::shared_ptr<const std::string> CompressDocument(const std::filesystem::path& file,
                                                     const std::shared_ptr<const std::string>& content,
                                                     std::uint64_t size, Encoding encoding) noexcept {
  try {
    if (content) return std::make_shared<const std::string>(Compress(*content, encoding));
    const auto whole = TryReadFile(file, static_cast<std::size_t>(size));
    if (!whole || whole->size() != size) return nullptr;
    return std::make_shared<const std::string>(Compress(*whole, encoding));
  } catch (const std::exception&) {
    return nullptr;
  }
}

// A NUL separates the path from the coding name, since a path cannot contain one.
std::string CompressionKey(const std::filesystem::path& file, Encoding encoding) {
  std::string key = file.native();
  key += '\0';
  key += EncodingName(encoding);
  return key;
}

}  // namespace tessaly
