/*
 * Checks the PDF writer's ordering rules and its exact bytes: objects must open in number order
 * and be closed before the next one or before finishing, and literal strings and names are
 * escaped.
 */
#include "report/pdf_xref.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

namespace tessaly::report {
namespace {

TEST(PdfObjectWriter, ObjectsMustComeInOrder) {
  PdfObjectWriter out;
  EXPECT_THROW(out.BeginObject(2), std::logic_error);
  EXPECT_THROW(out.EndObject(), std::logic_error);
  out.BeginObject(1);
  EXPECT_THROW(out.BeginObject(2), std::logic_error) << "object 1 is still open";
  EXPECT_THROW(out.Finish(1, 1), std::logic_error);
  out.Line("<< >>");
  out.EndObject();
  out.Finish(1, 1);
  // Offsets are byte counts: the 10-byte header puts object 1 at 0000000010, and 10 + 9 + 7 + 8
  // bytes of object text put the xref table at startxref 34.
  EXPECT_EQ(out.data(),
            "%PDF-1.4\r\n1 0 obj\r\n<< >>\r\nendobj\r\nxref\r\n0 2\r\n0000000000 65535 f\r\n"
            "0000000010 00000 n\r\ntrailer\r\n<< /Size 2\r\n/Root 1 0 R\r\n/Info 1 0 R\r\n>>\r\n"
            "startxref\r\n34\r\n%%EOF\r\n");
}

TEST(PdfLiteral, EscapesDelimitersAndLineEnds) {
  EXPECT_EQ(PdfLiteral("a(b)c\\d\r\n\x80"), "a\\(b\\)c\\\\d\\r\\n\x80");
  EXPECT_EQ(PdfLiteral(""), "");
}

TEST(PdfName, EscapesWhatANameCannotHold) {
  EXPECT_EQ(EscapedName("TimesNewRoman,Bold"), "TimesNewRoman,Bold");
  EXPECT_EQ(EscapedName("A B/(x)#"), "A#20B#2F#28x#29#23");
  EXPECT_EQ(EscapedName("\xE9"), "#E9");
}

}  // namespace
}  // namespace tessaly::report
