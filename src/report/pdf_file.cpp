/*
 * Builds a PDF document page by page. The canvas appends content-stream operators to the last
 * page's string; NewPage and EndDocument close pages, compressing them when asked. EndDocument
 * then either lays out the whole file in memory and saves it in one piece, or, in streaming mode,
 * completes a temporary file that already holds every closed page and renames it into place.
 * Object numbers follow fixed arithmetic: the information dictionary is 1, page i's content and
 * length are 2+2i and 3+2i, and the fonts, images, pages and catalog gathered while drawing are
 * numbered and written in the tail. Calls run BeginDocument, drawing and NewPage, then
 * EndDocument.
 */
#include "report/pdf_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <functional>
#include <system_error>
#include <stdexcept>

#include "common/files.hpp"
#include "common/text.hpp"
#include "report/pdf_dict.hpp"
#include "report/pdf_flate.hpp"
#include "report/pdf_number.hpp"
#include "report/pdf_xref.hpp"

namespace tessaly::report {
namespace {

// Generation is always 0, e.g. 7 becomes "7 0 R".
std::string Ref(int n) {
  std::string s;
  AppendInt(s, n);
  s += " 0 R";
  return s;
}

// Local time as 14 digits, year down to second, which WriteInfo puts after "D:"; no time zone is
// appended.
std::string PdfDate(std::time_t t) {
  std::tm tm{};
  localtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y%m%d%H%M%S", &tm);
  return buf;
}

}  // namespace

// The canvas keeps a reference back to this file and its constructor is private to this friend,
// hence the plain new.
TRpPDFFile::TRpPDFFile(bool compress)
    : compressed(compress),
      fonts_(std::make_unique<TRpGDIInfoProvider>()),
      canvas_(new TRpPDFCanvas(*this)) {}

// Closes and deletes the temporary file of a streamed document that never reached EndDocument.
TRpPDFFile::~TRpPDFFile() { DropStream(); }

void TRpPDFFile::BeginDocument() {
  // Also deletes the temporary file left by an earlier streamed document that was never ended.
  DropStream();
  pages_.clear();
  images_.clear();
  image_by_hash_.clear();
  truetype_by_key_.clear();
  fallback_by_face_.clear();
  truetype_fonts_.clear();
  document_.clear();
  begun_ = true;
  // The first page is opened here, so the canvas can draw without a NewPage call.
  pages_.push_back(Page{page_width, page_height, {}});
  page_open_ = true;
  // A blank or whitespace-only name keeps the document in memory even when streaming is asked for.
  if (stream_pages && !Trim(file_name).empty()) OpenStream();
}

void TRpPDFFile::OpenStream() {
  // The process id and the shared counter keep temporary names apart between writers in different
  // processes and within one process.
  static std::atomic<unsigned> counter{0};
  std::string temp = file_name + ".tmp" + std::to_string(::getpid()) + "." + std::to_string(counter++);
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return;  // kept in memory; EndDocument reports the folder then
  stream_fd_ = fd;
  stream_temp_ = std::move(temp);
  stream_error_ = 0;
  stream_out_ = std::make_unique<PdfObjectWriter>();
  // Object 1 is written and flushed first, so the streamed file begins exactly as Build's output
  // does.
  WriteInfo(*stream_out_);
  FlushStream();
}

void TRpPDFFile::FlushStream() {
  if (!stream_out_) return;
  const std::string bytes = stream_out_->Take();
  const char* p = bytes.data();
  std::size_t left = bytes.size();
  // EINTR is retried; any other error is remembered in stream_error_ and stops this loop, and
  // every later flush then discards its bytes, so only FinishStream reports the failure.
  while (left > 0 && stream_error_ == 0) {
    const ssize_t n = ::write(stream_fd_, p, left);
    if (n < 0) {
      if (errno != EINTR) stream_error_ = errno;
      continue;
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
}

void TRpPDFFile::DropStream() noexcept {
  if (stream_fd_ >= 0) {
    ::close(stream_fd_);
    ::unlink(stream_temp_.c_str());
  }
  // Reset even when no file was open, so the writer reads as not streaming afterwards.
  stream_fd_ = -1;
  stream_temp_.clear();
  stream_out_.reset();
}

void TRpPDFFile::NewPage(int width, int height) {
  // The check comes before ClosePage, so a misplaced call changes nothing.
  if (!begun_) throw std::logic_error("cannot begin a page outside a document");
  ClosePage();
  pages_.push_back(Page{width, height, {}});
  page_open_ = true;
}

void TRpPDFFile::ClosePage() {
  // The flag makes a second close harmless, e.g. EndDocument after NewPage already closed the
  // previous page.
  if (!page_open_) return;
  page_open_ = false;
  // Compressed at once so a long document keeps only the small form in memory.
  if (compressed) pages_.back().content = FlateCompress(pages_.back().content);
  if (stream_out_) {
    WriteContent(*stream_out_, static_cast<int>(pages_.size()) - 1);
    // Swapping with an empty string releases the buffer's capacity, which clear would keep; the
    // bytes are already in the writer.
    std::string().swap(pages_.back().content);
    FlushStream();
  }
}

void TRpPDFFile::EndDocument() {
  if (!begun_) throw std::logic_error("cannot end a document that was not begun");
  ClosePage();
  begun_ = false;
  // In streaming mode document_ stays empty, as BeginDocument cleared it.
  if (stream_out_) return FinishStream();
  document_ = Build();
  // Without a file name the result is only held for Document().
  if (!Trim(file_name).empty()) WriteFileAtomic(file_name, document_);
}

void TRpPDFFile::FinishStream() {
  WriteTail(*stream_out_);
  FlushStream();
  // The first failure is kept: writing, then fsync, close and rename in that order, fsync running
  // before rename so the renamed file already has its data on disk.
  int err = stream_error_;
  if (err == 0 && ::fsync(stream_fd_) != 0) err = errno;
  if (::close(stream_fd_) != 0 && err == 0) err = errno;
  // Marked closed at once so a later DropStream does not close the descriptor again.
  stream_fd_ = -1;
  if (err == 0 && ::rename(stream_temp_.c_str(), file_name.c_str()) != 0) err = errno;
  // On any failure the temporary file is removed and file_name is left as it was.
  if (err != 0) ::unlink(stream_temp_.c_str());
  stream_temp_.clear();
  stream_out_.reset();
  if (err != 0) throw std::system_error(err, std::generic_category(), "cannot write " + file_name);
}

std::string& TRpPDFFile::CurrentPage() {
  // Reached before BeginDocument or after EndDocument, and also between EndDocument and the next
  // BeginDocument.
  if (!begun_ || !page_open_) throw std::logic_error("cannot draw outside a document");
  return pages_.back().content;
}

int TRpPDFFile::CurrentPageHeight() const { return pages_.empty() ? 0 : pages_.back().height; }

TRpTTFontData& TRpPDFFile::Truetype(const TRpPDFFont& font) {
  std::string key = TruetypeKey(font);
  // One TRpTTFontData per key; the returned reference stays valid because each object is owned by
  // a unique_ptr in truetype_fonts_.
  if (auto it = truetype_by_key_.find(key); it != truetype_by_key_.end()) return *it->second;
  auto data = std::make_unique<TRpTTFontData>(fonts_->FaceFor(font), font);
  TRpTTFontData* p = data.get();
  truetype_fonts_.push_back(std::move(data));
  truetype_by_key_.emplace(std::move(key), p);
  return *p;
}

TRpTTFontData& TRpPDFFile::FallbackFont(TRpFontFace& face) {
  if (auto it = fallback_by_face_.find(&face); it != fallback_by_face_.end()) return *it->second;
  // "FU" names no font of a report: report fonts are "F" + their name + a style digit
  // and the standard fonts "F" + a number, none of which ends in a letter.
  std::string resource = "FU";
  // Numbered from 1 in order of first use: the first fallback face becomes "FU1U", the second
  // "FU2U".
  AppendInt(resource, static_cast<long long>(fallback_by_face_.size() + 1));
  resource += 'U';
  auto data = std::make_unique<TRpTTFontData>(face, std::move(resource));
  TRpTTFontData* p = data.get();
  truetype_fonts_.push_back(std::move(data));
  fallback_by_face_.emplace(&face, p);
  return *p;
}

int TRpPDFFile::AddImage(TRpPDFImage image) {
  // The same picture drawn again (a header logo on every page) is stored once.
  const std::size_t hash = std::hash<std::string>{}(image.jpeg);
  // Equal hashes do not prove equal pictures, so every stored image under the hash is compared
  // byte by byte before the index is reused.
  auto [first, last] = image_by_hash_.equal_range(hash);
  for (auto it = first; it != last; ++it)
    if (images_[it->second].jpeg == image.jpeg) return static_cast<int>(it->second);
  images_.push_back(std::move(image));
  image_by_hash_.emplace(hash, images_.size() - 1);
  return static_cast<int>(images_.size() - 1);
}

std::string TRpPDFFile::Build() {
  PdfObjectWriter out;
  // A guess of 4 KB plus 2 KB a page, so the writer rarely reallocates.
  out.data().reserve(4096 + pages_.size() * 2048);
  WriteInfo(out);
  for (std::size_t i = 0; i < pages_.size(); ++i) WriteContent(out, static_cast<int>(i));
  WriteTail(out);
  return std::move(out.data());
}

void TRpPDFFile::WriteInfo(PdfObjectWriter& out) const {
  out.BeginObject(1);
  out.Line("<<");
  out.Line("/Producer (" + PdfLiteral(info.producer) + ")");
  out.Line("/Author (" + PdfLiteral(info.author) + ")");
  // With creation_time unset the time is taken when object 1 is written: at EndDocument in memory,
  // at BeginDocument when streaming.
  out.Line("/CreationDate (D:" + PdfDate(creation_time.value_or(std::time(nullptr))) + ")");
  out.Line("/Creator (" + PdfLiteral(info.creator) + ")");
  out.Line("/Keywords (" + PdfLiteral(info.keywords) + ")");
  out.Line("/Subject (" + PdfLiteral(info.subject) + ")");
  out.Line("/Title (" + PdfLiteral(info.title) + ")");
  out.Line("/ModDate ()");
  out.Line(">>");
  out.EndObject();
}

void TRpPDFFile::WriteContent(PdfObjectWriter& out, int i) const {
  // Content i is object 2 + 2i, its length right after: numbers every later object
  // follows, so a page can be written as soon as it is closed.
  const std::string& content = pages_[static_cast<std::size_t>(i)].content;
  // Page 0 uses objects 2 and 3, page 4 objects 10 and 11, whatever else the document holds.
  const int obj = 2 + 2 * i;
  out.BeginObject(obj);
  out.Line("<< /Length " + Ref(obj + 1));
  // ClosePage compressed the content under this same flag, so the filter matches the stored bytes.
  if (compressed) out.Line("/Filter [/FlateDecode]");
  out.Line(" >>");
  out.Stream(content);
  out.EndObject();
  out.BeginObject(obj + 1);
  std::string s;
  // The length is the size of the content as stored, compressed when compression is on.
  AppendInt(s, static_cast<long long>(content.size()));
  out.Line(s);
  out.EndObject();
}

void TRpPDFFile::WriteTail(PdfObjectWriter& out) {
  const int page_count = static_cast<int>(pages_.size());
  // Object numbers in file order.
  const int info_obj = 1;
  const int first_content = 2;
  // With 3 pages the outlines are object 8, the standard fonts 9 to 22, and without TrueType fonts
  // the page tree is 23, resources 24, one image 25, pages 26 to 28 and the catalog 29.
  const int outlines = first_content + 2 * page_count;
  const int first_standard = outlines + 1;
  int n = first_standard + 14;
  std::vector<int> truetype_first;
  for (const auto& tt : truetype_fonts_) {
    truetype_first.push_back(n);
    // Each TrueType font claims ObjectCount numbers from truetype_first[i]; its Write below
    // numbers its objects from that same start.
    n += tt->ObjectCount();
  }
  const int page_tree = n++;
  const int resources = n++;
  const int first_image = n;
  n += static_cast<int>(images_.size());
  const int first_page = n;
  n += page_count;
  const int catalog = n;

  out.BeginObject(outlines);
  // An outline tree with no entries, referenced by the catalog.
  TPdfDict().Add("Type", PdfName{"Outlines"}).Add("Count", 0).Write(out);
  out.EndObject();

  WriteStandardFonts(out, first_standard);
  for (std::size_t i = 0; i < truetype_fonts_.size(); ++i)
    truetype_fonts_[i]->Write(out, truetype_first[i], compressed);

  out.BeginObject(page_tree);
  {
    // Page references go one per line, so the array grows line by line with the page count.
    TPdfArray kids(TPdfArray::Layout::OneALine);
    for (int i = 0; i < page_count; ++i) kids.Add(PdfRef{first_page + i});
    TPdfDict().Add("Type", PdfName{"Pages"}).Add("Kids", kids).Add("Count", page_count).Write(out);
  }
  out.EndObject();

  out.BeginObject(resources);
  {
    TPdfDict images;
    std::string name;
    // Images are named Im0, Im1 and so on by their index in images_, the index AddImage returns.
    for (int i = 0; i < static_cast<int>(images_.size()); ++i) {
      name = "Im";
      AppendInt(name, i);
      images.Add(name, PdfRef{first_image + i});
    }
    TPdfDict fonts;
    // F1 to F14 point at the standard fonts in StandardFontIndex order.
    for (int k = 1; k <= 14; ++k) {
      name = "F";
      AppendInt(name, k);
      fonts.Add(name, PdfRef{first_standard + k - 1});
    }
    for (std::size_t i = 0; i < truetype_fonts_.size(); ++i)
      fonts.Add(truetype_fonts_[i]->Resource(), PdfRef{truetype_fonts_[i]->FontObject(truetype_first[i])});
    // This one resource dictionary is shared by every page.
    TPdfDict()
        .Add("ProcSet", TPdfArray(TPdfArray::Layout::OpenBlank)
                            .Add(PdfName{"PDF"})
                            .Add(PdfName{"Text"})
                            .Add(PdfName{"ImageC"}))
        .Add("XObject", images)
        .Add("Font", fonts)
        .Write(out);
  }
  out.EndObject();

  for (int i = 0; i < static_cast<int>(images_.size()); ++i)
    WriteImage(out, first_image + i, images_[static_cast<std::size_t>(i)], i);

  for (int i = 0; i < page_count; ++i) {
    const Page& page = pages_[static_cast<std::size_t>(i)];
    out.BeginObject(first_page + i);
    TPdfDict()
        .Add("Type", PdfName{"Page"})
        .Add("Parent", PdfRef{page_tree})
        .Add("MediaBox", TPdfArray(TPdfArray::Layout::OpenBlank)
                             .Add(0)
                             .Add(0)
                             .Add(PdfReal{TwipsToPoints(page.width)})
                             .Add(PdfReal{TwipsToPoints(page.height)}))
        .Add("Contents", PdfRef{first_content + 2 * i})
        .Add("Resources", PdfRef{resources})
        .Write(out);
    out.EndObject();
  }

  out.BeginObject(catalog);
  TPdfDict()
      .Add("Type", PdfName{"Catalog"})
      .Add("Pages", PdfRef{page_tree})
      .Add("Outlines", PdfRef{outlines})
      .Write(out);
  out.EndObject();

  // The catalog becomes the trailer's root and object 1 its information dictionary.
  out.Finish(catalog, info_obj);
}

}  // namespace tessaly::report
