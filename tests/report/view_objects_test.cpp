// The drawn objects of a report alone: drawn at once in the body, kept in the header
// and footer and drawn at the end of every page; files only from allowed folders.
#include "report/view_objects.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "report/view_rig.hpp"

namespace tessaly::report {
namespace {

using test_rig::ViewRig;

// Counts overlapping matches, because each search restarts one character after the last hit rather
// than after the whole word: "aaa" holds "aa" twice.
int Count(const std::string& text, std::string_view word) {
  int n = 0;
  for (std::size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) ++n;
  return n;
}

TEST(TViewObjects, BodyDrawsAtOnceRegionsOnEveryPage) {
  struct Row {
    const char* name;
    TViewRegion region;
    const char* tag;
    const char* word;
    // The StoredCount expected right after the call: 0 when the object was drawn at once or
    // dropped, 1 when it is kept for the page ends.
    std::size_t stored;
    int on_pages;  // of the two pages the rig writes
  };
  // An empty word marks DRAW and BARCODE rows, which put no text on the page, so only their stored
  // count is checked.
  const std::vector<Row> rows = {
      {"PRINT in the body is drawn once", TViewRegion::Body, "<PRINT 'Stamp' TOP=2 LEFT=1>", "Stamp", 0, 1},
      {"PRINT in the header is drawn on every page", TViewRegion::Header, "<PRINT 'Stamp' TOP=\"+0.1\" LEFT=1>",
       "Stamp", 1, 2},
      {"PRINT in the footer is drawn on every page", TViewRegion::Footer, "<PRINT 'Stamp' TOP=\"-0.3\" LEFT=1>",
       "Stamp", 1, 2},
      {"PRINT with a picture formats the number", TViewRegion::Body, "<PRINT '1234.5' PIC='ZZZZ9.99' TOP=2>",
       "1234.50", 0, 1},
      {"quoted text of a picture prints as written", TViewRegion::Body,
       "<PRINT '0' PIC=\"0.00;(0.00);'Zero 9'\" TOP=2>", "Zero 9", 0, 1},
      {"PRINT before the body is drawn at once", TViewRegion::None, "<PRINT 'Early' TOP=2>", "Early", 0, 1},
      {"DRAW before the body draws nothing", TViewRegion::None, "<DRAW BOX TOP=1 LEFT=1 WIDTH=1 HEIGHT=1>", "", 0, 0},
      {"DRAW in the header is kept", TViewRegion::Header, "<DRAW LINE TOP=1 LEFT=1 WIDTH=1>", "", 1, 0},
      {"BARCODE in the footer is kept", TViewRegion::Footer, "<BARCODE VALUE='123' TYPE=CODE39 WIDTH=1 HEIGHT=0.5>",
       "", 1, 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    ViewRig rig;
    TViewObjects objects(rig.ctx);
    rig.ctx.region = r.region;
    rig.Tag(r.tag);
    // Token 1 is the command word of the tag just read; it picks which one of the three object
    // calls runs.
    const std::string k = rig.tok.Token(1);
    if (k == "PRINT") objects.Print();
    if (k == "DRAW") objects.Draw();
    if (k == "BARCODE") objects.Barcode();
    EXPECT_EQ(objects.StoredCount(), r.stored);
    // The hook is set only after the call under test, so that call ran with none set. Stored
    // objects are drawn when the page breaks here, which is why header and footer rows expect the
    // word on both pages.
    rig.page.before_new_page = [&] { objects.DrawStored(); };
    rig.page.NewPage();
    const std::string text = rig.Finish();
    if (*r.word) {
      EXPECT_EQ(Count(text, r.word), r.on_pages) << text;
    }
  }
}

TEST(TViewObjects, InitializeSetsAVariableNowOrAtEachPageEnd) {
  ViewRig rig;
  TViewObjects objects(rig.ctx);
  rig.ctx.region = TViewRegion::Body;
  rig.Tag("<INITIALIZE NOW VALUE='1'>");
  objects.Initialize();
  EXPECT_EQ(rig.vars.Get("NOW"), "1");
  EXPECT_EQ(objects.StoredCount(), 0u);

  rig.ctx.region = TViewRegion::Footer;
  rig.Tag("<INITIALIZE SUM VALUE='0'>");
  objects.Initialize();
  // Find gives -1 for a variable never set: in the footer, INITIALIZE is only stored, not applied.
  EXPECT_EQ(rig.vars.Find("SUM"), -1) << "kept for the end of the page";
  EXPECT_EQ(objects.StoredCount(), 1u);
  // Changing SUM first shows that DrawStored applies the stored INITIALIZE again: 42 goes back to
  // "0".
  rig.vars.Set("SUM", "42");
  objects.DrawStored();
  EXPECT_EQ(rig.vars.Get("SUM"), "0");
}

TEST(TViewObjects, MemoKeepsItsTextInAVariableOrDrawsIt) {
  ViewRig rig;
  TViewObjects objects(rig.ctx);
  rig.ctx.region = TViewRegion::Body;
  rig.Tag("<MEMO VAR=NOTE>");
  objects.BeginMemo();
  objects.MemoText("first line");
  objects.MemoText("second line");
  objects.EndMemo();
  // Each MemoText call becomes one line of the variable, joined by CRLF.
  EXPECT_EQ(rig.vars.Get("NOTE"), "first line\r\nsecond line");

  rig.Tag("<MEMO TOP=3 LEFT=1 WIDTH=2>");
  objects.BeginMemo();
  objects.MemoText("Drawn memo");
  objects.EndMemo();
  // This memo has NAME and no text of its own, so it draws the text of NOTE. NOTE was only stored,
  // never drawn, so "first line" appears exactly once.
  rig.Tag("<MEMO NAME=NOTE TOP=5 LEFT=1 WIDTH=4>");
  objects.BeginMemo();
  objects.EndMemo();
  const std::string text = rig.Finish();
  EXPECT_EQ(Count(text, "Drawn memo"), 1) << text;
  EXPECT_EQ(Count(text, "first line"), 1) << "NAME draws the variable's text";
}

TEST(TViewObjects, PrintOfABandNameRunsTheBand) {
  ViewRig rig;
  TViewObjects objects(rig.ctx);
  std::vector<std::string> ran;
  // The hook returns true only for a name it takes as a band. PRINT asks it even for the quoted
  // 'Plain', which is then printed as text because the hook returned false.
  rig.ctx.hooks.run_band = [&](std::string_view name) {
    ran.emplace_back(name);
    return name == "TOTALS";
  };
  rig.ctx.region = TViewRegion::Body;
  rig.Tag("<PRINT TOTALS TOP=1>");
  objects.Print();
  rig.Tag("<PRINT 'Plain' TOP=2>");
  objects.Print();
  EXPECT_EQ(ran, (std::vector<std::string>{"TOTALS", "Plain"}));
  const std::string text = rig.Finish();
  EXPECT_EQ(Count(text, "TOTALS"), 0) << "the band stands for the text";
  EXPECT_EQ(Count(text, "Plain"), 1);
}

TEST(TViewObjects, ImagesComeOnlyFromAllowedFolders) {
  ViewRig rig;
  TViewObjects objects(rig.ctx);
  // A binary PPM of 8 x 8 pixels: the header, then 3 zero bytes for each pixel, 192 in all.
  std::string ppm = "P6\n8 8\n255\n";
  ppm.append(8 * 8 * 3, '\0');
  std::filesystem::create_directories(rig.dir / "project");
  std::ofstream(rig.dir / "project" / "logo.ppm", std::ios::binary) << ppm;
  std::ofstream(rig.dir / "outside.ppm", std::ios::binary) << ppm;
  TAllowedFolders allowed;
  allowed.Add(rig.dir / "project");
  rig.ctx.region = TViewRegion::Header;

  // A missing file inside the allowed folder is neither stored nor listed in refused; only the
  // outside file below is refused.
  rig.Tag("<IMG SRC='missing.ppm' TOP=1 LEFT=1>");
  objects.Image(rig.dir / "project", allowed);
  rig.Tag("<IMG SRC='" + (rig.dir / "outside.ppm").string() + "' TOP=1 LEFT=1>");
  objects.Image(rig.dir / "project", allowed);
  EXPECT_EQ(objects.StoredCount(), 0u);
  EXPECT_EQ(rig.refused, (std::vector<std::string>{"IMG " + (rig.dir / "outside.ppm").string()}));

  // Only this file is both inside the allowed folder and present, so it is the only image stored.
  rig.Tag("<IMG SRC='logo.ppm' TOP=1 LEFT=1 WIDTH=1 HEIGHT=1>");
  objects.Image(rig.dir / "project", allowed);
  EXPECT_EQ(objects.StoredCount(), 1u) << "read from the program folder, kept for every page";
  rig.Tag("<IMG SRC='logo.ppm'>");
  // The same allowed file is dropped when no region has begun yet.
  rig.ctx.region = TViewRegion::None;
  objects.Image(rig.dir / "project", allowed);
  EXPECT_EQ(objects.StoredCount(), 1u) << "no image before the first region";
}

}  // namespace
}  // namespace tessaly::report
