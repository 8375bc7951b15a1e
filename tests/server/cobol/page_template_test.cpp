/*
 * Covers the template helpers TPageOutput builds on. TNamedValues stores values under trimmed,
 * upper-cased names that match regardless of case. FillVars replaces "<?name?>" places within a
 * byte budget. JsStringContent escapes text for a script string, and InjectFormScript uses it to
 * write the form script and hook it into the body tag. FillSelects pours option lists into select
 * tags. RemoveMarkerLines strips marker lines. ExpandTemplate runs COPY includes through a path
 * guard and include limit and lifts BLOCK sections out into named line lists.
 */
#include "server/cobol/page_template.hpp"

#include <gtest/gtest.h>

#include "common/files.hpp"
#include "support/temp_dir.hpp"

namespace tessaly::cobol {
namespace {

namespace fs = std::filesystem;

TNamedValues Values(std::initializer_list<std::pair<std::string, std::string>> entries) {
  TNamedValues v;
  for (const auto& [name, value] : entries) v.Set(name, value);
  return v;
}

TEST(PageTemplate, NamedValuesReplaceInPlace) {
  TNamedValues v;
  // " name " is trimmed and upper-cased, so the later "NAME" replaces it in its first slot instead
  // of adding a third entry.
  v.Set(" name ", "1");
  v.Set("other", "2");
  v.Set("NAME", "3");
  ASSERT_EQ(v.size(), 2u);
  EXPECT_EQ(v.Entries()[0], (std::pair<std::string, std::string>{"NAME", "3"}));
  EXPECT_EQ(*v.Find("Name"), "3");
  EXPECT_EQ(v.Find("missing"), nullptr);
}

TEST(PageTemplate, FillVars) {
  const TNamedValues vars = Values({{"NAME", "Two Words"}, {"CRLF", "a\\r\\nb"}, {"LOOP", "<?LOOP?>"}, {"E", ""}});
  struct Row { const char* name; std::string line; std::string filled; };
  // Rows show the scan rules: a "?>" before any "<?" stops the line unchanged, even a later place;
  // an xml declaration counts as an undefined place and empties; a value holding a place is not
  // scanned again.
  const Row rows[] = {
      {"lower-case place", "<b><?name?></b>", "<b>Two Words</b>"},
      {"blanks around the name", "<? NAME ?>", "Two Words"},
      {"several places", "<?name?>-<?E?>-<?name?>", "Two Words--Two Words"},
      {"undefined is empty", "[<?nothing?>]", "[]"},
      {"escaped line break", "<?crlf?>", "a\r\nb"},
      {"xml declaration empties", R"(<?xml version="1.0"?><r/>)", "<r/>"},
      {"close before open stops", "a ?> <?name?>", "a ?> <?name?>"},
      {"open without close", "<?name", "<?name"},
      {"a value with a place is not filled again", "<?loop?>!", "<?LOOP?>!"},
  };
  for (const auto& r : rows) {
    Lines lines{r.line};
    // true means every place was filled within the default budget.
    EXPECT_TRUE(FillVars(lines, vars));
    EXPECT_EQ(lines[0], r.filled) << r.name;
  }
}

TEST(PageTemplate, FillVarsStopsAtItsBudget) {
  const TNamedValues vars = Values({{"BIG", std::string(1000, 'x')}});
  Lines lines(10, "<?big?>");
  EXPECT_FALSE(FillVars(lines, vars, 3000));
  EXPECT_EQ(lines[0].size(), 1000u);
  EXPECT_EQ(lines[3], "<?big?>");
}

TEST(PageTemplate, JsStringContent) {
  EXPECT_EQ(JsStringContent("Plain text 12"), "Plain text 12");
  // Quotes, apostrophes and backslashes become \x hex escapes, and so do the angle brackets, the
  // ampersand, CR and LF, so a value cannot close the string or the script tag.
  EXPECT_EQ(JsStringContent(R"(a"b'c\d)"), R"(a\x22b\x27c\x5cd)");
  EXPECT_EQ(JsStringContent("</script><!--&\r\n"), R"(\x3c/script\x3e\x3c!--\x26\x0d\x0a)");
  EXPECT_EQ(JsStringContent("\xe1"), "\xe1");  // code page letters stay
}

TEST(PageTemplate, InjectFormScript) {
  // The lower-case name comes out as "NAME" in the script and its quotes as \x22.
  const TNamedValues form = Values({{"CITY", "MAD"}, {"name", R"(Ann "Jr")"}});
  const Lines script{R"(<script language="JScript" src="/js/cob_utils.js" type="text/javascript"></script>)",
                     R"(<SCRIPT LANGUAGE="JavaScript">)",
                     "   function iniDatos()",
                     "   {",
                     R"(      cobForm("CITY", "MAD");)",
                     R"(      cobForm("NAME", "Ann \x22Jr\x22");)",
                     "   }",
                     "</script>"};
  struct Row { const char* name; std::string body; std::string injected; };
  // The script goes in above the body line whatever happens to the tag. An existing onLoad gets
  // iniDatos appended, and a tag with no closing bracket or an unclosed handler is left as it is.
  const Row rows[] = {
      {"class, no onload", R"(<body class="main">)", R"(<body class="main" onload="iniDatos();">)"},
      {"existing handler", R"(<BODY onLoad="init();">)", R"(<BODY onLoad="init(); iniDatos();">)"},
      {"no closing bracket", R"(<body class="x")", R"(<body class="x")"},
      {"handler without closing quote", R"(<body onload="x>)", R"(<body onload="x>)"},
  };
  for (const auto& r : rows) {
    Lines lines{"<html>", r.body, "</html>"};
    InjectFormScript(lines, form);
    Lines expected{"<html>"};
    expected.insert(expected.end(), script.begin(), script.end());
    expected.push_back(r.injected);
    expected.push_back("</html>");
    EXPECT_EQ(lines, expected) << r.name;
  }

  // Without a body tag nothing is inserted, and an empty value set leaves even a body line alone.
  Lines no_body{"<html>", "<p>x</p>"};
  InjectFormScript(no_body, form);
  EXPECT_EQ(no_body.size(), 2u);
  Lines no_values{"<body>"};
  InjectFormScript(no_values, TNamedValues{});
  EXPECT_EQ(no_values, Lines{"<body>"});
}

TEST(PageTemplate, FillSelects) {
  TNamedLines combos;
  combos.Get("CITY") = {R"(<option selected value="MAD">Madrid</option>)", R"(<option value="BCN">BCN</option>)"};
  struct Row { const char* name; Lines in; Lines out; };
  // The select's name finds its list regardless of case. Text after the tag moves to a new line
  // below, even for an unknown list, unless it is one character, and a select on the last line is
  // left as it is.
  const Row rows[] = {
      {"options after the tag",
       {R"(<select name="city">)", "</select>"},
       {R"(<select name="city">)", combos.Find("CITY")->at(0), combos.Find("CITY")->at(1), "</select>"}},
      {"rest of the line moved below",
       {R"(<td><SELECT NAME=city class="c"></select></td>)", "</tr>"},
       {R"(<td><SELECT NAME=city class="c">)", combos.Find("CITY")->at(0), combos.Find("CITY")->at(1),
        "</select></td>", "</tr>"}},
      {"unknown list: split only", {R"(<select name="x"> </select>)", "end"}, {R"(<select name="x">)", " </select>", "end"}},
      {"one character after the tag stays", {R"(<select name="x">.)", "end"}, {R"(<select name="x">.)", "end"}},
      {"the last line is not examined", {"x", R"(<select name="city">)"}, {"x", R"(<select name="city">)"}},
      {"no closing bracket", {"<select name=city", "end"}, {"<select name=city", "end"}},
  };
  for (const auto& r : rows) {
    Lines lines = r.in;
    EXPECT_TRUE(FillSelects(lines, combos));
    EXPECT_EQ(lines, r.out) << r.name;
  }
  // A hundred selects of two options each go past a 500-byte budget, so FillSelects returns false.
  Lines many(100, R"(<select name="city">)");
  EXPECT_FALSE(FillSelects(many, combos, 500));
}

TEST(PageTemplate, RemoveMarkerLines) {
  // Lines that open with "<!--?" and close with "?-->" go, "<!--?-->" included; plain comments,
  // reversed markers and the last line stay.
  Lines lines{"<!--? PASTE A ?-->", "keep <!-- x -->", "?--> <!--? reversed", "<!--?-->", "<!--? last ?-->"};
  RemoveMarkerLines(lines);
  EXPECT_EQ(lines, (Lines{"keep <!-- x -->", "?--> <!--? reversed", "<!--? last ?-->"}));
}

class ExpandTest : public ::testing::Test {
 protected:
  void Write(const std::string& name, const std::string& text) {
    fs::create_directories((doc_ / name).parent_path());
    WriteFileAtomic(doc_ / name, text);
  }
  // TemplateSource holds pointers to guard_ and limits_, which live as long as the fixture.
  bool Expand(Lines& lines) {
    const TemplateSource source{&guard_, doc_, &limits_};
    return ExpandTemplate(lines, blocks_, source);
  }
  test::TempDir dir_;
  fs::path doc_ = dir_.Path() / "httpdoc";
  PageLimits limits_;
  // The guard allows only doc_, so every include must resolve inside it; doc_ is declared earlier
  // and is already set here.
  TPathGuard guard_{{doc_}};
  TNamedLines blocks_;
};

TEST_F(ExpandTest, CopyBlockAndUnescape) {
  Write("inc/head.htm", "<head>\r\n<!--? BLOCK inner ?-->\r\n<i>&lt;?x?&gt;</i>\r\n<!--? ENDBLOCK ?-->\r\n</head>\r\n");
  Lines lines{"<html>",
              R"(<!--? COPY "/inc/head.htm" ?-->)",
              "<!--? BLOCK Row ?-->",
              "<tr>&lt;? name ?&gt;</tr>",
              "<!--? stray marker ?-->",
              "<!--? ENDBLOCK ?-->",
              "<!--? PASTE rows ?-->",
              "<p>&lt;?v?&gt;</p>"};
  EXPECT_TRUE(Expand(lines));
  // The include is framed by the include markers, and the block inside it is lifted out as well.
  // The stray marker within Row is dropped, and escaped places are unescaped both in blocks and in
  // the lines left behind.
  EXPECT_EQ(lines, (Lines{"<html>", std::string(kIncludeBegin), "<head>", "</head>", std::string(kIncludeEnd),
                          "<!--? PASTE rows ?-->", "<p><?v?></p>"}));
  ASSERT_NE(blocks_.Find("ROW"), nullptr);
  EXPECT_EQ(*blocks_.Find("row"), Lines{"<tr><? name ?></tr>"});
  EXPECT_EQ(*blocks_.Find("INNER"), Lines{"<i><?x?></i>"});
}

// A BLOCK without ENDBLOCK takes every line to the end.
TEST_F(ExpandTest, BlockWithoutEndTakesTheRest) {
  Lines lines{"a", "<!--? BLOCK b ?-->", "1", "2"};
  EXPECT_TRUE(Expand(lines));
  EXPECT_EQ(lines, Lines{"a"});
  EXPECT_EQ(*blocks_.Find("B"), (Lines{"1", "2"}));
}

TEST_F(ExpandTest, FirstBlockOfANameWins) {
  Lines lines{"<!--? BLOCK b ?-->", "first", "<!--? ENDBLOCK ?-->", "<!--? BLOCK b ?-->", "second",
              "<!--? ENDBLOCK ?-->"};
  Expand(lines);
  EXPECT_EQ(*blocks_.Find("B"), Lines{"first"});
}

TEST_F(ExpandTest, IncludesThatLeaveTheFolderOrLoopAreRefused) {
  WriteFileAtomic(dir_.Path() / "secret.txt", "secret\n");
  Write("loop.htm", "x\n<!--? COPY \"/loop.htm\" ?-->\n");
  // A COPY that climbs out of the doc folder and a COPY of a missing file both vanish without
  // failing the expansion.
  Lines outside{R"(<!--? COPY "/../secret.txt" ?-->)", R"(<!--? COPY "/missing.htm" ?-->)", "end"};
  EXPECT_TRUE(Expand(outside));
  EXPECT_EQ(outside, Lines{"end"});

  Lines looping{R"(<!--? COPY "/loop.htm" ?-->)"};
  // loop.htm includes itself, and each pass adds one "x"; expansion stops after max_includes
  // copies and returns false.
  EXPECT_FALSE(Expand(looping));  // stopped by the include limit, not by memory
  EXPECT_EQ(std::count(looping.begin(), looping.end(), "x"), static_cast<long>(limits_.max_includes));
}

TEST_F(ExpandTest, SymbolicLinkOutOfTheFolderIsRefused) {
  WriteFileAtomic(dir_.Path() / "secret.txt", "secret\n");
  fs::create_directories(doc_);
  // The link lies inside the doc folder but points out of it; the guard refuses it, so the COPY
  // line leaves nothing.
  fs::create_symlink(dir_.Path() / "secret.txt", doc_ / "link.htm");
  Lines lines{R"(<!--? COPY "/link.htm" ?-->)"};
  Expand(lines);
  EXPECT_TRUE(lines.empty());
}

}  // namespace
}  // namespace tessaly::cobol
