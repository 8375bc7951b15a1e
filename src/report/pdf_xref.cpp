/*
 * Builds a PDF file in a string buffer, one numbered object after another. The constructor writes
 * the header line. BeginObject records each object's byte offset from size(), which also counts
 * bytes already handed out by Take, and EndObject closes the object. Finish writes the
 * cross-reference table from those offsets, then the trailer and startxref. Objects must be begun
 * as 1, 2, 3 and so on, one open at a time, and Finish needs none open; the free functions escape
 * bytes for PDF literal strings and names.
 */
#include "report/pdf_xref.hpp"

#include <cstdio>
#include <stdexcept>

#include "report/pdf_number.hpp"

namespace tessaly::report {

PdfObjectWriter::PdfObjectWriter() { Line("%PDF-1.4"); }

void PdfObjectWriter::BeginObject(int n) {
  // The xref lists offsets in vector order, so object n's offset must land at offsets_[n-1];
  // skipping a number or nesting objects would misplace every later entry.
  if (open_ || n != ObjectCount() + 1) throw std::logic_error("cannot begin PDF object out of order");
  offsets_.push_back(size());
  std::string head;
  AppendInt(head, n);
  head += " 0 obj";
  Line(head);
  open_ = true;
}

void PdfObjectWriter::EndObject() {
  if (!open_) throw std::logic_error("cannot end a PDF object that is not open");
  Line("endobj");
  open_ = false;
}

void PdfObjectWriter::Line(std::string_view text) {
  out_.append(text);
  out_.append("\r\n");
}

void PdfObjectWriter::Raw(std::string_view bytes) { out_.append(bytes); }

void PdfObjectWriter::Stream(std::string_view data) {
  Line("stream");
  out_.append(data);
  out_.append("\r\n");
  Line("endstream");
}

void PdfObjectWriter::Finish(int root, int info) {
  if (open_) throw std::logic_error("cannot finish a PDF file with an open object");
  // Taken before "xref" is written, so startxref points at the keyword itself.
  const std::size_t xref_at = size();
  Line("xref");
  std::string s = "0 ";
  // The single subsection starts at 0 and counts the free entry 0 plus each object: with 3 objects
  // it reads "0 4".
  AppendInt(s, ObjectCount() + 1);
  Line(s);
  // Each entry is exactly 20 bytes: 10 digits, blank, 5 digits, blank, type, CR LF.
  Line("0000000000 65535 f");
  char entry[32];
  for (std::size_t off : offsets_) {
    // For example, offset 1234 gives "0000001234 00000 n"; with Line's CR LF that makes the
    // required 20 bytes.
    std::snprintf(entry, sizeof entry, "%010zu 00000 n", off);
    Line(entry);
  }
  Line("trailer");
  s = "<< /Size ";
  AppendInt(s, ObjectCount() + 1);
  Line(s);
  s = "/Root ";
  AppendInt(s, root);
  s += " 0 R";
  Line(s);
  s = "/Info ";
  AppendInt(s, info);
  s += " 0 R";
  Line(s);
  Line(">>");
  Line("startxref");
  s.clear();
  AppendInt(s, static_cast<long long>(xref_at));
  Line(s);
  Line("%%EOF");
}

void AppendPdfLiteral(std::string& out, std::string_view bytes) {
  for (char c : bytes) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '(': out += "\\("; break;
      case ')': out += "\\)"; break;
      case '\r': out += "\\r"; break;
      case '\n': out += "\\n"; break;
      default: out += c;
    }
  }
}

std::string PdfLiteral(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() + 8);
  AppendPdfLiteral(out, bytes);
  return out;
}

std::string EscapedName(std::string_view text) {
  static constexpr std::string_view kDelimiters = "()<>[]{}/%#";
  std::string out;
  char buf[4];
  for (char c : text) {
    auto u = static_cast<unsigned char>(c);
    // Bytes up to 32, from 127 up, and delimiters (including '#' itself) become #XX: a space gives
    // "#20", "/" gives "#2F", "#" gives "#23".
    if (u <= 32 || u >= 127 || kDelimiters.find(c) != std::string_view::npos) {
      std::snprintf(buf, sizeof buf, "#%02X", u);
      out += buf;
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace tessaly::report
