/*
 * Serialises PDF dictionaries and arrays as values are added: each Add appends the value's text to
 * a string buffer, and a nested array or dictionary is copied in as text at the moment it is
 * added, so later changes to it are not seen. Write hands the finished dictionary to the object
 * writer. Every key is checked against the name-byte table before anything is appended, so a
 * rejected key throws and leaves the dictionary as it was.
 */
#include "report/pdf_dict.hpp"

#include <array>
#include <stdexcept>

#include "report/pdf_number.hpp"
#include "report/pdf_xref.hpp"

namespace tessaly::report {

namespace {

// Every line break inside a dictionary or a one-per-line array is CR LF.
constexpr std::string_view kLineEnd = "\r\n";

// References are always to generation 0, e.g. object 12 becomes "12 0 R".
void AppendRef(std::string& out, int object) {
  AppendInt(out, object);
  out += " 0 R";
}

/** The bytes a name holds as they are: printable, neither blank nor delimiter. */
constexpr std::array<bool, 256> kNameChars = [] {
  // Only bytes 33 to 126 are marked; blanks, control bytes and bytes of 127 and above stay false.
  std::array<bool, 256> table{};
  for (int c = 33; c < 127; ++c) table[static_cast<std::size_t>(c)] = true;
  // The ten PDF delimiters are then unmarked, so "Im0" passes while "My Font" or "A/B" throws in
  // Key.
  for (char c : std::string_view("()<>[]{}/%")) table[static_cast<unsigned char>(c)] = false;
  return table;
}();

}  // namespace

// ---------------------------------------------------------------------------
// Arrays

void TPdfArray::Separate() {
  // In the one-per-line layout every item, the first included, is preceded by CR LF; the other
  // layouts put one blank only between items, e.g. "1 2 3".
  if (layout_ == Layout::OneALine)
    items_ += kLineEnd;
  else if (!items_.empty())
    items_ += ' ';
}

TPdfArray& TPdfArray::Add(long long value) {
  Separate();
  AppendInt(items_, value);
  return *this;
}

TPdfArray& TPdfArray::Add(PdfName name) {
  Separate();
  items_ += '/';
  items_ += name.text;
  return *this;
}

TPdfArray& TPdfArray::Add(PdfRef ref) {
  Separate();
  AppendRef(items_, ref.object);
  return *this;
}

TPdfArray& TPdfArray::Add(PdfReal real) {
  Separate();
  AppendFixed2(items_, real.value);
  return *this;
}

TPdfArray& TPdfArray::Add(const TPdfArray& array) {
  Separate();
  array.AppendTo(items_);
  return *this;
}

void TPdfArray::AppendTo(std::string& out) const {
  out += '[';
  switch (layout_) {
    // With items 1 and 2: Tight gives "[1 2]", OpenBlank "[ 1 2]", Padded "[ 1 2 ]", OneALine "[",
    // "1", "2" and "]" each on its own line.
    case Layout::Tight:
      out += items_;
      break;
    case Layout::OpenBlank:
      out += ' ';
      out += items_;
      break;
    case Layout::Padded:
      out += ' ';
      // An empty padded array stays "[ ]" rather than getting a second blank.
      if (!items_.empty()) {
        out += items_;
        out += ' ';
      }
      break;
    case Layout::OneALine:
      out += items_;  // each item already follows its line end
      out += kLineEnd;
      break;
  }
  out += ']';
}

// ---------------------------------------------------------------------------
// Dictionaries

std::string& TPdfDict::Key(std::string_view key) {
  // Both checks run before entries_ is touched, so a throw leaves no partial entry.
  if (key.empty()) throw std::logic_error("cannot add a PDF dictionary entry without a key");
  for (char c : key)
    if (!kNameChars[static_cast<unsigned char>(c)]) throw std::logic_error("cannot add the PDF dictionary key " + std::string(key));
  // The first entry gets no leading line break, which lets Write put it on the "<< " line.
  if (entries_.empty())
    entries_.reserve(128);  // most dictionaries fit: one allocation
  else
    entries_ += kLineEnd;
  entries_ += '/';
  entries_ += key;
  return entries_;
}

TPdfDict& TPdfDict::Add(std::string_view key, long long value) {
  Key(key) += ' ';
  AppendInt(entries_, value);
  return *this;
}

TPdfDict& TPdfDict::Add(std::string_view key, PdfName name) {
  // The blank comes before the slash, e.g. "/Type /Font".
  Key(key) += " /";
  entries_ += name.text;
  return *this;
}

TPdfDict& TPdfDict::Add(std::string_view key, PdfRef ref) {
  Key(key) += ' ';
  AppendRef(entries_, ref.object);
  return *this;
}

TPdfDict& TPdfDict::Add(std::string_view key, PdfReal real) {
  Key(key) += ' ';
  AppendFixed2(entries_, real.value);
  return *this;
}

TPdfDict& TPdfDict::Add(std::string_view key, PdfString string) {
  Key(key) += '(';
  AppendPdfLiteral(entries_, string.bytes);
  entries_ += ')';
  return *this;
}

TPdfDict& TPdfDict::Add(std::string_view key, PdfRaw raw) {
  // No blank is added: the raw text follows the key directly, e.g. "/CIDSystemInfo<<...>>".
  Key(key) += raw.text;
  return *this;
}

TPdfDict& TPdfDict::Add(std::string_view key, const TPdfArray& array) {
  Key(key) += ' ';
  array.AppendTo(entries_);
  return *this;
}

TPdfDict& TPdfDict::Add(std::string_view key, const TPdfDict& dict) {
  // Layout of a nested dictionary: "<< " closes the key's line, the nested entries follow on their
  // own lines, and ">>" stands alone; an empty nested dictionary gives "<< " and ">>" with nothing
  // between.
  Key(key) += " << ";
  entries_ += kLineEnd;
  if (!dict.entries_.empty()) {
    entries_ += dict.entries_;
    entries_ += kLineEnd;
  }
  entries_ += ">>";
  return *this;
}

// The first entry shares the "<< " line because entries_ opens without a line break.
void TPdfDict::Write(PdfObjectWriter& out) const {
  out.Raw("<< ");
  out.Line(entries_);
  out.Line(">>");
}

}  // namespace tessaly::report
