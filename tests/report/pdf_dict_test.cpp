// PDF dictionaries and arrays as the document writer lays them out, byte for byte,
// and read back by qpdf inside a whole document.
#include "report/pdf_dict.hpp"

#include <gtest/gtest.h>

#include <clocale>
#include <functional>
#include <stdexcept>

#include "common/files.hpp"
#include "report/pdf_tools.hpp"
#include "report/pdf_xref.hpp"
#include "support/temp_dir.hpp"

namespace tessaly::report {
namespace {

/** The bytes a dictionary writes as the body of object 1. */
std::string Written(const TPdfDict& dict) {
  // A fresh writer per call, so every row starts from the same empty output.
  PdfObjectWriter out;
  out.BeginObject(1);
  // The offset after the object header, so the result holds only what Write added.
  const std::size_t from = out.size();
  dict.Write(out);
  return out.data().substr(from);
}

// Entries keep the order of Add. Reals print with two decimals, round 0.125 up to 0.13 and print
// -0.001 as 0.00, not -0.00. Integers go beyond 32 bits. Literal strings escape parentheses,
// backslashes, CR and LF.
TEST(TPdfDict, WritesEntriesInTheOrderAdded) {
  struct Row {
    const char* name;
    std::function<TPdfDict()> build;
    const char* bytes;
  };
  const std::vector<Row> rows = {
      {"first entry on the opening line, the rest one a line",
       [] { return TPdfDict().Add("Type", PdfName{"Font"}).Add("Subtype", PdfName{"Type1"}); },
       "<< /Type /Font\r\n/Subtype /Type1\r\n>>\r\n"},
      {"integers, negatives and references",
       [] { return TPdfDict().Add("Length", 1234567890123LL).Add("Descent", -212).Add("Parent", PdfRef{7}); },
       "<< /Length 1234567890123\r\n/Descent -212\r\n/Parent 7 0 R\r\n>>\r\n"},
      {"reals have two decimals and no negative zero",
       [] { return TPdfDict().Add("A", PdfReal{612}).Add("B", PdfReal{-0.001}).Add("C", PdfReal{0.125}); },
       "<< /A 612.00\r\n/B 0.00\r\n/C 0.13\r\n>>\r\n"},
      {"a literal string follows its key and is escaped",
       [] { return TPdfDict().Add("FontFamily", PdfString{"a(b)\\c\r\n"}); },
       "<< /FontFamily(a\\(b\\)\\\\c\\r\\n)\r\n>>\r\n"},
      {"a raw value is written as it is",
       [] { return TPdfDict().Add("CIDSystemInfo", PdfRaw{"<</Supplement 0>>"}); },
       "<< /CIDSystemInfo<</Supplement 0>>\r\n>>\r\n"},
      {"array layouts",
       [] {
         // Each Layout changes only the spacing and line breaks around the items: tight, a blank
         // after "[", blanks on both sides (an empty array is "[ ]"), or one item a line.
         return TPdfDict()
             .Add("Tight", TPdfArray().Add(1).Add(-2).Add(PdfName{"X"}))
             .Add("Open", TPdfArray(TPdfArray::Layout::OpenBlank).Add(0).Add(PdfReal{792}))
             .Add("Padded", TPdfArray(TPdfArray::Layout::Padded).Add(PdfRef{4}))
             .Add("Empty", TPdfArray(TPdfArray::Layout::Padded))
             .Add("Lines", TPdfArray(TPdfArray::Layout::OneALine).Add(PdfRef{3}).Add(PdfRef{5}));
       },
       "<< /Tight [1 -2 /X]\r\n/Open [ 0 792.00]\r\n/Padded [ 4 0 R ]\r\n/Empty [ ]\r\n"
       "/Lines [\r\n3 0 R\r\n5 0 R\r\n]\r\n>>\r\n"},
      {"nested arrays",
       [] {
         // Inner arrays default to the tight layout even inside a padded one.
         return TPdfDict().Add("W", TPdfArray(TPdfArray::Layout::Padded)
                                        .Add(3)
                                        .Add(TPdfArray().Add(500).Add(600))
                                        .Add(9)
                                        .Add(TPdfArray().Add(250)));
       },
       "<< /W [ 3 [500 600] 9 [250] ]\r\n>>\r\n"},
      {"nested dictionaries open on the key's line",
       [] {
         // A nested dictionary opens on its key's line with "<< " and closes with ">>" on its own
         // line, even when empty.
         return TPdfDict()
             .Add("XObject", TPdfDict())
             .Add("Font", TPdfDict().Add("F1", PdfRef{7}).Add("F2", PdfRef{8}));
       },
       "<< /XObject << \r\n>>\r\n/Font << \r\n/F1 7 0 R\r\n/F2 8 0 R\r\n>>\r\n>>\r\n"},
      {"a key with #xx escapes", [] { return TPdfDict().Add("FTimes#20New", 1); }, "<< /FTimes#20New 1\r\n>>\r\n"},
  };
  for (const Row& r : rows) EXPECT_EQ(Written(r.build()), r.bytes) << r.name;
}

// Keys that would break the name syntax (empty, whitespace, "/", delimiters, line breaks, "%") are
// refused.
TEST(TPdfDict, RefusesKeysThatWouldNotReadBack) {
  for (const char* key : {"", "Two words", "Slash/In", "Open(", "Bracket]", "Line\n", "Percent%"}) {
    TPdfDict dict;
    EXPECT_THROW(dict.Add(key, 1), std::logic_error) << key;
    // The dictionary must stay empty after the throw, so a failed Add adds nothing.
    EXPECT_TRUE(dict.Empty()) << "a refused key leaves nothing behind: " << key;
  }
}

// A German numeric locale would write 595.3 with a comma; PDF needs a dot whatever the process
// locale is.
TEST(TPdfDict, NumbersIgnoreTheProcessLocale) {
  const char* const saved = std::setlocale(LC_NUMERIC, nullptr);
  // The name is copied because a later setlocale call may overwrite the string that was returned.
  const std::string restore = saved ? saved : "C";
  if (!std::setlocale(LC_NUMERIC, "de_DE.UTF-8")) GTEST_SKIP() << "no German locale installed";
  const std::string bytes = Written(TPdfDict().Add("MediaBox", TPdfArray().Add(PdfReal{595.3}).Add(1234567)));
  // The locale is restored before any expectation, so a failing row does not leave later tests in
  // the German locale.
  std::setlocale(LC_NUMERIC, restore.c_str());
  // The real keeps its two decimals, and the integer gets no group separators.
  EXPECT_EQ(bytes, "<< /MediaBox [595.30 1234567]\r\n>>\r\n");
}

// Builds a minimal catalog, page tree, page and title dictionary with the writer, then checks that
// outside tools accept the file and read the values back.
TEST(TPdfDict, ADocumentOfItsObjectsPassesQpdf) {
  test::TempDir dir;
  PdfObjectWriter out;
  out.BeginObject(1);
  TPdfDict().Add("Type", PdfName{"Catalog"}).Add("Pages", PdfRef{2}).Write(out);
  out.EndObject();
  out.BeginObject(2);
  TPdfDict()
      .Add("Type", PdfName{"Pages"})
      .Add("Kids", TPdfArray(TPdfArray::Layout::OneALine).Add(PdfRef{3}))
      .Add("Count", 1)
      .Write(out);
  out.EndObject();
  out.BeginObject(3);
  TPdfDict()
      .Add("Type", PdfName{"Page"})
      .Add("Parent", PdfRef{2})
      .Add("MediaBox", TPdfArray(TPdfArray::Layout::OpenBlank).Add(0).Add(0).Add(PdfReal{612}).Add(PdfReal{792}))
      .Add("Resources", TPdfDict().Add("Font", TPdfDict()))
      .Write(out);
  out.EndObject();
  out.BeginObject(4);
  TPdfDict().Add("Title", PdfString{"Dict (test)"}).Write(out);
  out.EndObject();
  // 1 is the catalog's object and 4 the one holding Title, which pdfinfo is expected to report.
  out.Finish(1, 4);
  const auto pdf = dir / "dict.pdf";
  WriteFileAtomic(pdf, out.data());
  // A zero exit status from qpdf's check is the pass condition; its output is printed on failure.
  const test::ToolResult check = test::RunTool("qpdf --check " + test::Q(pdf));
  EXPECT_EQ(check.status, 0) << check.out;
  const test::ToolResult info = test::RunTool("pdfinfo " + test::Q(pdf));
  EXPECT_NE(info.out.find("Dict (test)"), std::string::npos) << info.out;
  // The page size read back from the OpenBlank MediaBox shows that its reals parse as 612 by 792.
  EXPECT_NE(info.out.find("612 x 792 pts"), std::string::npos) << info.out;
}

}  // namespace
}  // namespace tessaly::report
