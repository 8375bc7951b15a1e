#pragma once
// The body of a PDF file as it is written: numbered objects whose byte offsets are
// kept for the cross-reference table, and the table with its trailer.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace tessaly::report {

class PdfObjectWriter {
 public:
  /** Starts the file with the "%PDF-1.4" line. */
  PdfObjectWriter();

  /** Opens object number n with its "n 0 obj" line. Objects are numbered 1, 2, 3 ...
   *  and written in that order; anything else throws std::logic_error. */
  void BeginObject(int n);
  /** Closes the open object with "endobj". */
  void EndObject();

  /** Appends text followed by CR LF. */
  void Line(std::string_view text);
  /** Appends bytes as they are. */
  void Raw(std::string_view bytes);
  /** Writes "stream", the data, CR LF and "endstream" (the /Length is the data's). */
  void Stream(std::string_view data);

  /** Writes the cross-reference table and the trailer; the writer is done after it. */
  void Finish(int root, int info);

  /** Bytes written so far, those already taken included. */
  std::size_t size() const noexcept { return taken_ + out_.size(); }
  /** Hands over the bytes not taken yet (to be written out); offsets keep counting. */
  std::string Take() {
    std::string bytes;
    bytes.swap(out_);
    taken_ += bytes.size();
    return bytes;
  }
  int ObjectCount() const noexcept { return static_cast<int>(offsets_.size()); }
  /** The file built so far (the whole file after finish). */
  std::string& data() noexcept { return out_; }

 private:
  std::string out_;
  std::size_t taken_ = 0;
  std::vector<std::size_t> offsets_;
  bool open_ = false;
};

/** A PDF literal string body: "\", "(" and ")" escaped, CR and LF as \r and \n. */
std::string PdfLiteral(std::string_view bytes);
/** Appends the same escaped bytes to out. */
void AppendPdfLiteral(std::string& out, std::string_view bytes);

/** A PDF name body (without the slash): bytes outside the regular printable set are
 *  written as #xx. */
std::string EscapedName(std::string_view text);

}  // namespace tessaly::report
