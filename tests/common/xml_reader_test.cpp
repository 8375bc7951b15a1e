/*
 * Tests XmlPullReader by flattening its events into strings: "<name" for a start tag, "</name" for
 * an end tag, and "name=text" for content. The rows show that a self-closing tag yields both a
 * start and an end, and that white-space-only content yields nothing. They also show that content
 * is trimmed with inner runs collapsed to one space, that entities are decoded while a lone "&" is
 * kept, and that elements left open are closed at the end of input.
 */
#include "common/xml_reader.hpp"

#include <gtest/gtest.h>

namespace tessaly {
namespace {

// During a Content event, Name() gives the element that encloses the text.
std::vector<std::string> Events(std::string_view xml) {
  XmlPullReader r(xml);
  std::vector<std::string> out;
  for (auto e = r.Next(); e != XmlPullReader::Event::End; e = r.Next()) {
    switch (e) {
      case XmlPullReader::Event::StartTag: out.push_back("<" + std::string(r.Name())); break;
      case XmlPullReader::Event::EndTag: out.push_back("</" + std::string(r.Name())); break;
      case XmlPullReader::Event::Content: out.push_back(std::string(r.Name()) + "=" + r.Content()); break;
      case XmlPullReader::Event::End: break;
    }
  }
  return out;
}

using V = std::vector<std::string>;

TEST(XmlReader, YieldsTagsAndContentWithTheEnclosingElement) {
  struct Row { const char* xml; V events; };
  const Row rows[] = {
      {"<a><b>x</b></a>", {"<a", "<b", "b=x", "</b", "</a"}},
      {"<a>one<b/>  two  </a>", {"<a", "a=one", "<b", "</b", "a=two", "</a"}},
      {"<a>  \r\n </a>", {"<a", "</a"}},  // white space yields no content
      {"<?xml version=\"1.0\"?><!-- c --><a><![CDATA[ <raw> ]]></a>", {"<a", "a=<raw>", "</a"}},
      {"<a>&lt;&amp;&gt;&quot;&apos;</a>", {"<a", "a=<&>\"'", "</a"}},
      {"<a>Sales & Marketing</a>", {"<a", "a=Sales & Marketing", "</a"}},
      {"<a>x\n  y</a>", {"<a", "a=x y", "</a"}},
      {"<a><b>kept</b><c>cut", {"<a", "<b", "b=kept", "</b", "<c", "c=cut", "</c", "</a"}},
  };
  for (const auto& r : rows) EXPECT_EQ(Events(r.xml), r.events) << r.xml;
}

// Attribute matches names case-sensitively and gives "" when none matches; AttributeNoCase ignores
// case. Values keep their spaces, and attributes stay readable at the element's Content event.
TEST(XmlReader, AttributesOfTheCurrentElement) {
  XmlPullReader r("<e Type=\"t&amp;1\" size=\" 7 \">text</e>");
  ASSERT_EQ(r.Next(), XmlPullReader::Event::StartTag);
  EXPECT_EQ(r.Attribute("Type"), "t&1");
  EXPECT_EQ(r.Attribute("type"), "");
  EXPECT_EQ(r.AttributeNoCase("SIZE"), " 7 ");
  ASSERT_EQ(r.Next(), XmlPullReader::Event::Content);
  EXPECT_EQ(r.Attribute("Type"), "t&1");
}

TEST(XmlReader, KeepsWindows1252BytesAndSurvivesGarbage) {
  // Bytes above 0x7F pass through undecoded.
  EXPECT_EQ(Events("<a>caf\xE9</a>"), (V{"<a", "a=caf\xE9", "</a"}));
  XmlPullReader bad("<a><b>ok</b><<<>>>");
  // HadError is already true right after construction, before any Next call.
  EXPECT_TRUE(bad.HadError());
  std::string deep;
  for (int i = 0; i < 100000; ++i) deep += "<x>";
  XmlPullReader nested(deep);
  std::size_t n = 0;
  while (nested.Next() != XmlPullReader::Event::End) ++n;
  EXPECT_GT(n, 0u);
}

}  // namespace
}  // namespace tessaly
