/*
 * Checks how RewriteTemplateImages rewrites template lines in place and what it returns, using
 * real files made in a temporary folder. Within a line, the first img tag whose src names a local
 * file found without regard to case gets its src value replaced by cid:IMAGEn. n counts up across
 * all lines in one call. The returned paths come in that same order. Pictures outside the allowed
 * folders keep their tag and are reported through the optional log callback. FindPathNoCase is the
 * lookup that matches names without case and is tested on its own.
 */
#include "mail/template_images.hpp"

#include <gtest/gtest.h>

#include "common/files.hpp"
#include "support/temp_dir.hpp"

namespace tessaly::mail {
namespace {

namespace fs = std::filesystem;

// One template line, the exact text it must become, and a name that SCOPED_TRACE prints when the
// line fails.
struct ImageCase {
  const char* name;
  std::string line;
  std::string expected;
};

TEST(TemplateImages, Rewrite) {
  test::TempDir dir;
  // The folder and file are made with mixed case so that the lower-case "img/photo.jpg" in the
  // table can only be found by a lookup that ignores case.
  fs::create_directories(dir / "tpl" / "Img");
  fs::create_directories(dir / "work");
  WriteFileAtomic(dir / "tpl" / "logo.gif", "GIF89a");
  WriteFileAtomic(dir / "tpl" / "Img" / "Photo.JPG", "jpeg");
  // local.png lies only in the working folder. The "/elsewhere/LOCAL.PNG" line is rewritten, so a
  // src whose folder holds nothing is tried by its bare name, without case, in the working folder.
  WriteFileAtomic(dir / "work" / "local.png", "png");
  const ImageCase cases[] = {
      {"beside the template", R"(<p><img src="logo.gif" width="80"></p>)", R"(<p><img src="cid:IMAGE1" width="80"></p>)"},
      {"second tag of a line keeps its src", R"(<img src="logo.gif"><img src="logo.gif">)",
       R"(<img src="cid:IMAGE2"><img src="logo.gif">)"},
      {"web address stays a link", R"(<img src="http://x.example/a.gif">)", R"(<img src="http://x.example/a.gif">)"},
      {"missing file stays", R"(<img src='none.gif' alt=x>)", R"(<img src='none.gif' alt=x>)"},
      {"sub folder in any case", R"(x <IMG border=0 SRC = "img/photo.jpg">y)", R"(x <IMG border=0 SRC = "cid:IMAGE3">y)"},
      {"bare name in the working folder", R"(<img src="/elsewhere/LOCAL.PNG">)", R"(<img src="cid:IMAGE4">)"},
      {"no closing bracket", R"(<img src="logo.gif")", R"(<img src="logo.gif")"},
      {"no image", "<p>text</p>", "<p>text</p>"},
  };
  std::vector<std::string> lines;
  for (const ImageCase& c : cases) lines.push_back(c.line);
  // Allowing the whole temporary folder covers both tpl and work, so no line in this test is
  // refused for where its file lies.
  TAllowedFolders allowed;
  allowed.Add(dir.Path());
  const std::vector<fs::path> images = RewriteTemplateImages(lines, dir / "tpl", dir / "work", allowed);
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].name);
    EXPECT_EQ(lines[i], cases[i].expected);
  }
  // Four files for four cid numbers: images[i] belongs to IMAGE(i+1). images[1], the first tag of
  // the second logo.gif line, is not checked.
  ASSERT_EQ(images.size(), 4u);
  EXPECT_EQ(images[0], dir / "tpl" / "logo.gif");
  EXPECT_EQ(images[2], dir / "tpl" / "Img" / "Photo.JPG");
  EXPECT_EQ(images[3], dir / "work" / "local.png");
}

// A picture a template names (or a variable put into it) is sent only from the allowed
// folders; one elsewhere keeps its tag, is not sent, and is logged.
TEST(TemplateImages, PicturesOutsideTheAllowedFoldersAreNotSent) {
  test::TempDir dir;
  test::TempDir other;
  fs::create_directories(dir / "tpl");
  WriteFileAtomic(dir / "tpl" / "logo.gif", "GIF89a");
  WriteFileAtomic(other / "secret.gif", "secret");
  // The link's own name lies inside the allowed tpl folder but its target does not. It is still
  // refused, so the check looks at where the path resolves to.
  fs::create_symlink(other / "secret.gif", dir / "tpl" / "link.gif");
  TAllowedFolders allowed;
  allowed.Add(dir / "tpl");
  // The same outside file is reached three ways: by absolute path, through the symlink, and by a
  // relative path that climbs out of tpl.
  const std::string outside = "<img src=\"" + (other / "secret.gif").string() + "\">";
  std::vector<std::string> lines{outside, R"(<img src="link.gif">)", "<img src=\"" +
                                     fs::relative(other / "secret.gif", dir / "tpl").string() + "\">",
                                 R"(<img src="logo.gif">)"};
  const std::vector<std::string> before = lines;
  std::vector<std::string> log;
  const auto images = RewriteTemplateImages(lines, dir / "tpl", dir / "tpl", allowed,
                                            [&](const std::string& l) { log.push_back(l); });
  // Only logo.gif passes, and its returned path is compared with the canonical form.
  ASSERT_EQ(images.size(), 1u);
  EXPECT_EQ(images[0], fs::canonical(dir / "tpl" / "logo.gif"));
  EXPECT_EQ(lines[0], before[0]);
  EXPECT_EQ(lines[1], before[1]);
  EXPECT_EQ(lines[2], before[2]);
  EXPECT_EQ(lines[3], R"(<img src="cid:IMAGE1">)");
  // One log line for each of the three refused tags.
  ASSERT_EQ(log.size(), 3u);
  for (const std::string& l : log) EXPECT_NE(l.find("refused: outside the allowed folders"), std::string::npos) << l;
}

// A relative name is matched part by part, without case, under the base folder. An absolute path
// under the base is accepted too. A missing part or a folder gives no result.
TEST(TemplateImages, FindPathNoCase) {
  test::TempDir dir;
  fs::create_directories(dir / "A" / "b");
  WriteFileAtomic(dir / "A" / "b" / "File.TXT", "x");
  EXPECT_EQ(FindPathNoCase(dir.Path(), "a/B/file.txt"), dir / "A" / "b" / "File.TXT");
  EXPECT_EQ(FindPathNoCase(dir.Path(), dir / "A" / "b" / "File.TXT"), dir / "A" / "b" / "File.TXT");
  EXPECT_FALSE(FindPathNoCase(dir.Path(), "a/c/file.txt"));
  EXPECT_FALSE(FindPathNoCase(dir.Path(), "a/b"));  // a folder is no picture
}

}  // namespace
}  // namespace tessaly::mail
