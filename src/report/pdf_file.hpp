#pragma once
// The PDF document writer: pages are built in memory through the canvas and the
// whole file is laid out and saved in one piece when the document ends.

#include <ctime>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "report/pdf_canvas.hpp"
#include "report/pdf_font.hpp"
#include "report/pdf_image.hpp"
#include "report/pdf_xref.hpp"

namespace tessaly::report {

struct TRpPDFInfo {
  std::string producer;
  std::string author;
  std::string creator;
  std::string keywords;
  std::string subject;
  std::string title;
};

class TRpPDFFile {
 public:
  explicit TRpPDFFile(bool compressed = false);
  ~TRpPDFFile();
  TRpPDFFile(const TRpPDFFile&) = delete;
  TRpPDFFile& operator=(const TRpPDFFile&) = delete;

  /** Output file; nothing is saved when it is blank. */
  std::string file_name;
  TRpPDFInfo info;
  /** Flate-compress page contents and font programs. */
  bool compressed = false;
  /** The size of the first page, twips. */
  int page_width = 12240;
  int page_height = 15840;
  /** With a file name: each page goes to a temporary file beside it as soon as it is
   *  closed, so memory does not grow with the page count; EndDocument renames it into
   *  place (Document() stays empty then). */
  bool stream_pages = false;
  /** Creation date written to the information dictionary (now when unset). */
  std::optional<std::time_t> creation_time;

  TRpPDFCanvas& Canvas() noexcept { return *canvas_; }

  /** Drops everything drawn so far and begins a new document whose first page has
   *  page_width x page_height. */
  void BeginDocument();
  /** Closes the current page and begins the next one (twips). Throws std::logic_error
   *  outside a begun document. */
  void NewPage(int width, int height);
  /** Closes the last page, lays out the whole file and, when file_name is not blank,
   *  replaces that file in one piece (std::system_error "cannot write ..." on failure;
   *  nothing partial is left). Throws std::logic_error outside a begun document. */
  void EndDocument();

  /** The file built by the last EndDocument. */
  const std::string& Document() const noexcept { return document_; }
  int PageCount() const noexcept { return static_cast<int>(pages_.size()); }
  bool Begun() const noexcept { return begun_; }

  /** The font services used for measuring (shared with the canvas). */
  TRpGDIInfoProvider& Fonts() { return *fonts_; }
  int ImageCount() const noexcept { return static_cast<int>(images_.size()); }

 private:
  friend class TRpPDFCanvas;

  struct Page {
    int width = 0;
    int height = 0;
    std::string content;
  };

  std::string& CurrentPage();
  int CurrentPageHeight() const;
  TRpTTFontData& Truetype(const TRpPDFFont& font);
  /** The embedded font that draws what the page's fonts lack with face. */
  TRpTTFontData& FallbackFont(TRpFontFace& face);
  int AddImage(TRpPDFImage image);
  void ClosePage();
  std::string Build();
  void WriteInfo(PdfObjectWriter& out) const;
  void WriteContent(PdfObjectWriter& out, int page) const;
  void WriteTail(PdfObjectWriter& out);
  void OpenStream();
  void FlushStream();
  void DropStream() noexcept;
  void FinishStream();

  std::unique_ptr<TRpGDIInfoProvider> fonts_;
  std::unique_ptr<TRpPDFCanvas> canvas_;
  bool begun_ = false;
  std::vector<Page> pages_;
  bool page_open_ = false;
  std::vector<TRpPDFImage> images_;
  std::unordered_multimap<std::size_t, std::size_t> image_by_hash_;
  std::vector<std::unique_ptr<TRpTTFontData>> truetype_fonts_;
  std::map<std::string, TRpTTFontData*> truetype_by_key_;
  std::map<const TRpFontFace*, TRpTTFontData*> fallback_by_face_;
  std::string document_;
  std::unique_ptr<PdfObjectWriter> stream_out_;
  int stream_fd_ = -1;
  int stream_error_ = 0;
  std::string stream_temp_;
};

}  // namespace tessaly::report
