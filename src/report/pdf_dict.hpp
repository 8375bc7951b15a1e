#pragma once
// PDF dictionaries and arrays as the document writer lays them out: "<< " and the
// first entry on one line, every other entry on a line of its own, ">>" alone; values
// are names, integers, reals with two decimals, references, literal strings, arrays
// and nested dictionaries, numbers written with std::to_chars whatever the locale.

#include <string>
#include <string_view>

namespace tessaly::report {

class PdfObjectWriter;

/** A name value, written "/text"; text is already a valid name body (see pdf_name). */
struct PdfName {
  std::string_view text;
};
/** A reference to object number, written "n 0 R". */
struct PdfRef {
  int object = 0;
};
/** A real written with two decimals. */
struct PdfReal {
  double value = 0;
};
/** A literal string, written "(escaped bytes)" right after its key. */
struct PdfString {
  std::string_view bytes;
};
/** Text written as it is right after its key (a compact value a caller has laid out). */
struct PdfRaw {
  std::string_view text;
};

class TPdfArray {
 public:
  /** Where blanks go inside the brackets: "[a b]", "[ a b]", "[ a b ]", or "[", each
   *  item on a line of its own and "]". */
  enum class Layout { Tight, OpenBlank, Padded, OneALine };

  explicit TPdfArray(Layout layout = Layout::Tight) noexcept : layout_(layout) {}

  TPdfArray& Add(long long value);
  TPdfArray& Add(int value) { return Add(static_cast<long long>(value)); }
  TPdfArray& Add(PdfName name);
  TPdfArray& Add(PdfRef ref);
  TPdfArray& Add(PdfReal real);
  TPdfArray& Add(const TPdfArray& array);

  bool Empty() const noexcept { return items_.empty(); }
  /** Appends the array; an empty padded array is "[ ]". */
  void AppendTo(std::string& out) const;

 private:
  void Separate();

  Layout layout_;
  std::string items_;
};

class TPdfDict {
 public:
  /** key is the name body without its slash; a key that would not read back as one
   *  name (empty, or holding a blank or delimiter) throws std::logic_error. */
  TPdfDict& Add(std::string_view key, long long value);
  TPdfDict& Add(std::string_view key, int value) { return Add(key, static_cast<long long>(value)); }
  TPdfDict& Add(std::string_view key, PdfName name);
  TPdfDict& Add(std::string_view key, PdfRef ref);
  TPdfDict& Add(std::string_view key, PdfReal real);
  TPdfDict& Add(std::string_view key, PdfString string);
  TPdfDict& Add(std::string_view key, PdfRaw raw);
  TPdfDict& Add(std::string_view key, const TPdfArray& array);
  /** A nested dictionary: "<< " alone on the key's line, its entries, ">>". */
  TPdfDict& Add(std::string_view key, const TPdfDict& dict);

  bool Empty() const noexcept { return entries_.empty(); }
  /** Writes the dictionary as lines of the open object. */
  void Write(PdfObjectWriter& out) const;

 private:
  /** Starts an entry: the line break before it and "/key". */
  std::string& Key(std::string_view key);

  std::string entries_;  // the entries, separated by CR LF
};

}  // namespace tessaly::report
