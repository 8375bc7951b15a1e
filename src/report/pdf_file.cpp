#include "report/pdf_file.hpp"

#include <functional>
#include <stdexcept>

#include "common/files.hpp"
#include "common/text.hpp"
#include "report/pdf_flate.hpp"
#include "report/pdf_number.hpp"
#include "report/pdf_xref.hpp"

namespace tessaly::report {
namespace {

std::string ref(int n) {
  std::string s;
  append_int(s, n);
  s += " 0 R";
  return s;
}

std::string pdf_date(std::time_t t) {
  std::tm tm{};
  localtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y%m%d%H%M%S", &tm);
  return buf;
}

}  // namespace

TRpPDFFile::TRpPDFFile(bool compress)
    : compressed(compress),
      fonts_(std::make_unique<TRpGDIInfoProvider>()),
      canvas_(new TRpPDFCanvas(*this)) {}

TRpPDFFile::~TRpPDFFile() = default;

void TRpPDFFile::BeginDocument() {
  pages_.clear();
  images_.clear();
  image_by_hash_.clear();
  truetype_by_key_.clear();
  truetype_fonts_.clear();
  document_.clear();
  begun_ = true;
  pages_.push_back(Page{page_width, page_height, {}});
  page_open_ = true;
}

void TRpPDFFile::NewPage(int width, int height) {
  if (!begun_) throw std::logic_error("cannot begin a page outside a document");
  close_page();
  pages_.push_back(Page{width, height, {}});
  page_open_ = true;
}

void TRpPDFFile::close_page() {
  if (!page_open_) return;
  page_open_ = false;
  // Compressed at once so a long document keeps only the small form in memory.
  if (compressed) pages_.back().content = flate_compress(pages_.back().content);
}

void TRpPDFFile::EndDocument() {
  if (!begun_) throw std::logic_error("cannot end a document that was not begun");
  close_page();
  begun_ = false;
  document_ = build();
  if (!trim(file_name).empty()) write_file_atomic(file_name, document_);
}

std::string& TRpPDFFile::current_page() {
  if (!begun_ || !page_open_) throw std::logic_error("cannot draw outside a document");
  return pages_.back().content;
}

int TRpPDFFile::current_page_height() const { return pages_.empty() ? 0 : pages_.back().height; }

TRpTTFontData& TRpPDFFile::truetype(const TRpPDFFont& font) {
  std::string key = truetype_key(font);
  if (auto it = truetype_by_key_.find(key); it != truetype_by_key_.end()) return *it->second;
  auto data = std::make_unique<TRpTTFontData>(fonts_->FaceFor(font), font);
  TRpTTFontData* p = data.get();
  truetype_fonts_.push_back(std::move(data));
  truetype_by_key_.emplace(std::move(key), p);
  return *p;
}

int TRpPDFFile::add_image(TRpPDFImage image) {
  // The same picture drawn again (a header logo on every page) is stored once.
  const std::size_t hash = std::hash<std::string>{}(image.jpeg);
  auto [first, last] = image_by_hash_.equal_range(hash);
  for (auto it = first; it != last; ++it)
    if (images_[it->second].jpeg == image.jpeg) return static_cast<int>(it->second);
  images_.push_back(std::move(image));
  image_by_hash_.emplace(hash, images_.size() - 1);
  return static_cast<int>(images_.size() - 1);
}

std::string TRpPDFFile::build() {
  const int page_count = static_cast<int>(pages_.size());
  // Object numbers in file order.
  const int info_obj = 1;
  const int first_content = 2;  // content i at 2 + 2i, its length right after
  const int outlines = first_content + 2 * page_count;
  const int first_standard = outlines + 1;
  int n = first_standard + 14;
  std::vector<int> truetype_first;
  for (const auto& tt : truetype_fonts_) {
    truetype_first.push_back(n);
    n += tt->object_count();
  }
  const int page_tree = n++;
  const int resources = n++;
  const int first_image = n;
  n += static_cast<int>(images_.size());
  const int first_page = n;
  n += page_count;
  const int catalog = n;

  PdfObjectWriter out;
  std::string s;
  out.data().reserve(4096 + pages_.size() * 2048);

  out.begin_object(info_obj);
  out.line("<<");
  out.line("/Producer (" + pdf_literal(info.producer) + ")");
  out.line("/Author (" + pdf_literal(info.author) + ")");
  out.line("/CreationDate (D:" + pdf_date(creation_time.value_or(std::time(nullptr))) + ")");
  out.line("/Creator (" + pdf_literal(info.creator) + ")");
  out.line("/Keywords (" + pdf_literal(info.keywords) + ")");
  out.line("/Subject (" + pdf_literal(info.subject) + ")");
  out.line("/Title (" + pdf_literal(info.title) + ")");
  out.line("/ModDate ()");
  out.line(">>");
  out.end_object();

  for (int i = 0; i < page_count; ++i) {
    const std::string& content = pages_[static_cast<std::size_t>(i)].content;
    const int obj = first_content + 2 * i;
    out.begin_object(obj);
    out.line("<< /Length " + ref(obj + 1));
    if (compressed) out.line("/Filter [/FlateDecode]");
    out.line(" >>");
    out.stream(content);
    out.end_object();
    out.begin_object(obj + 1);
    s.clear();
    append_int(s, static_cast<long long>(content.size()));
    out.line(s);
    out.end_object();
  }

  out.begin_object(outlines);
  out.line("<< /Type /Outlines");
  out.line("/Count 0");
  out.line(">>");
  out.end_object();

  write_standard_fonts(out, first_standard);
  for (std::size_t i = 0; i < truetype_fonts_.size(); ++i)
    truetype_fonts_[i]->Write(out, truetype_first[i], compressed);

  out.begin_object(page_tree);
  out.line("<< /Type /Pages");
  out.line("/Kids [");
  for (int i = 0; i < page_count; ++i) out.line(ref(first_page + i));
  out.line("]");
  s = "/Count ";
  append_int(s, page_count);
  out.line(s);
  out.line(">>");
  out.end_object();

  out.begin_object(resources);
  out.line("<< /ProcSet [ /PDF /Text /ImageC]");
  out.line("/XObject << ");
  for (int i = 0; i < static_cast<int>(images_.size()); ++i) {
    s = "/Im";
    append_int(s, i);
    out.line(s + " " + ref(first_image + i));
  }
  out.line(">>");
  out.line("/Font << ");
  for (int k = 1; k <= 14; ++k) {
    s = "/F";
    append_int(s, k);
    out.line(s + " " + ref(first_standard + k - 1));
  }
  for (std::size_t i = 0; i < truetype_fonts_.size(); ++i)
    out.line("/" + truetype_fonts_[i]->resource() + " " + ref(truetype_fonts_[i]->font_object(truetype_first[i])));
  out.line(">>");
  out.line(">>");
  out.end_object();

  for (int i = 0; i < static_cast<int>(images_.size()); ++i)
    write_image(out, first_image + i, images_[static_cast<std::size_t>(i)], i);

  for (int i = 0; i < page_count; ++i) {
    const Page& page = pages_[static_cast<std::size_t>(i)];
    out.begin_object(first_page + i);
    out.line("<< /Type /Page");
    out.line("/Parent " + ref(page_tree));
    s = "/MediaBox [ 0 0 ";
    append_fixed2(s, twips_to_points(page.width));
    s += ' ';
    append_fixed2(s, twips_to_points(page.height));
    s += "]";
    out.line(s);
    out.line("/Contents " + ref(first_content + 2 * i));
    out.line("/Resources " + ref(resources));
    out.line(">>");
    out.end_object();
  }

  out.begin_object(catalog);
  out.line("<< /Type /Catalog");
  out.line("/Pages " + ref(page_tree));
  out.line("/Outlines " + ref(outlines));
  out.line(">>");
  out.end_object();

  out.finish(catalog, info_obj);
  return std::move(out.data());
}

}  // namespace tessaly::report
