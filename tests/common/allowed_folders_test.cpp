/*
 * Checks which file paths the allowed-folder rules let through, using a real tree of files,
 * subfolders and symlinks built in a canonical temporary folder. IsInsideFolder compares whole
 * path parts, not string prefixes. Resolve answers with the real path of a regular file only when
 * that path, with links and dot parts followed, lies inside an added folder and outside every
 * refused place. AllowedFoldersOf builds such a set from a home's settings and project files, and
 * ReadAllowedFile reads a file only when it passes a size limit and is not a final link.
 */
#include "common/allowed_folders.hpp"

#include <gtest/gtest.h>

#include "common/files.hpp"
#include "common/work_folders.hpp"
#include "support/temp_dir.hpp"
#include "support/test_home.hpp"

namespace tessaly {
namespace {

namespace fs = std::filesystem;

/** Changes the working directory for one test and back. */
class WorkingDirectory {
 public:
  // Saves the current directory before changing it, so relative paths in the test resolve from
  // dir; copying is deleted so only one object restores it.
  explicit WorkingDirectory(const fs::path& dir) : saved_(fs::current_path()) { fs::current_path(dir); }
  ~WorkingDirectory() {
    // The error_code overload keeps a failed restore from throwing out of a destructor.
    std::error_code ec;
    fs::current_path(saved_, ec);
  }
  WorkingDirectory(const WorkingDirectory&) = delete;
  WorkingDirectory& operator=(const WorkingDirectory&) = delete;

 private:
  fs::path saved_;
};

// "/home/xxy/a.txt" starts with the string "/home/xx" yet is outside it, while a trailing slash on
// the folder changes nothing; an empty path or folder never matches, and "/" holds every absolute
// path.
TEST(AllowedFolders, InsideIsComparedPartByPart) {
  struct Row {
    const char* path;
    const char* folder;
    bool inside;
  };
  const Row rows[] = {
      {"/home/xx/a.txt", "/home/xx", true},      {"/home/xx/sub/a.txt", "/home/xx", true},
      {"/home/xxy/a.txt", "/home/xx", false},    {"/home/xx", "/home/xx", true},
      {"/home/x/a.txt", "/home/xx", false},      {"/home/xx/a.txt", "/home/xx/", true},
      {"/home/a.txt", "/home/xx", false},        {"/etc/passwd", "/", true},
      {"/etc/passwd", "", false},                {"", "/home", false},
  };
  for (const Row& r : rows) EXPECT_EQ(IsInsideFolder(r.path, r.folder), r.inside) << r.path << " in " << r.folder;
}

class AllowedFoldersFiles : public testing::Test {
 protected:
  // The tree has work with a file, a subfolder and three links (to a file outside, to the outside
  // folder, to a file inside), plus workx, whose name shares work's first letters; only work is
  // added.
  void SetUp() override {
    fs::create_directories(root_ / "work" / "sub");
    fs::create_directories(root_ / "workx");
    fs::create_directories(root_ / "outside");
    WriteFileAtomic(root_ / "work" / "a.lis", "a");
    WriteFileAtomic(root_ / "work" / "sub" / "b.lis", "b");
    WriteFileAtomic(root_ / "workx" / "c.lis", "c");
    WriteFileAtomic(root_ / "outside" / "secret.txt", "s");
    fs::create_symlink(root_ / "outside" / "secret.txt", root_ / "work" / "link-out.txt");
    fs::create_symlink(root_ / "outside", root_ / "work" / "dir-out");
    fs::create_symlink(root_ / "work" / "a.lis", root_ / "work" / "link-in.lis");
    allowed_.Add(root_ / "work");
  }
  test::TempDir dir_;
  // Canonical so expected paths equal what Resolve returns even when the temporary folder is
  // reached through a link; it is declared after dir_, so dir_ is built first.
  fs::path root_ = fs::canonical(dir_.Path());
  TAllowedFolders allowed_;
};

// The relative rows resolve from the working directory, so the test moves into work for its
// length.
TEST_F(AllowedFoldersFiles, OnlyFilesReallyInsideAreResolved) {
  WorkingDirectory cwd(root_ / "work");
  struct Row {
    const char* name;
    fs::path file;
    std::optional<fs::path> resolved;
  };
  // Results are real paths: dot parts collapse and a link inside to a file inside gives the
  // target, not the link. Relative paths, "..", links to files and linked folders are judged by
  // where they land; a folder or a missing file gives no value.
  const Row rows[] = {
      {"inside", root_ / "work" / "a.lis", root_ / "work" / "a.lis"},
      {"in a subfolder", root_ / "work" / "sub" / "b.lis", root_ / "work" / "sub" / "b.lis"},
      {"relative, from the working directory", "sub/b.lis", root_ / "work" / "sub" / "b.lis"},
      {"dot parts inside", root_ / "work" / "sub" / ".." / "./a.lis", root_ / "work" / "a.lis"},
      {"link to a file inside", root_ / "work" / "link-in.lis", root_ / "work" / "a.lis"},
      {"outside", root_ / "outside" / "secret.txt", std::nullopt},
      {"system file", "/etc/passwd", std::nullopt},
      {"dot-dot out", root_ / "work" / ".." / "outside" / "secret.txt", std::nullopt},
      {"relative dot-dot out", "../outside/secret.txt", std::nullopt},
      {"link inside pointing out", root_ / "work" / "link-out.txt", std::nullopt},
      {"through a linked folder", root_ / "work" / "dir-out" / "secret.txt", std::nullopt},
      {"a folder beginning with the same letters", root_ / "workx" / "c.lis", std::nullopt},
      {"a folder is no file", root_ / "work" / "sub", std::nullopt},
      {"missing", root_ / "work" / "none.lis", std::nullopt},
      {"empty", "", std::nullopt},
  };
  for (const Row& r : rows) EXPECT_EQ(allowed_.Resolve(r.file), r.resolved) << r.name;
}

// An empty set refuses everything, and Add ignores a missing folder, a file and the empty path, so
// Folders() stays empty.
TEST_F(AllowedFoldersFiles, NothingIsAllowedByDefaultAndMissingFoldersAddNothing) {
  TAllowedFolders none;
  EXPECT_FALSE(none.Resolve(root_ / "work" / "a.lis"));
  none.Add(root_ / "missing");
  none.Add(root_ / "work" / "a.lis");  // a file is no folder
  none.Add("");
  EXPECT_TRUE(none.Folders().empty());
  EXPECT_FALSE(none.Resolve(root_ / "work" / "a.lis"));
}

// root_ is allowed, but DenyFilesOf refuses the files directly in work while its subfolder sub
// still resolves, and DenyTree refuses all of certs.
TEST_F(AllowedFoldersFiles, RefusedPlacesWinOverAllowedFolders) {
  fs::create_directories(root_ / "work" / "certs");
  WriteFileAtomic(root_ / "work" / "certs" / "key.pem", "k");
  TAllowedFolders a;
  a.Add(root_);
  a.DenyFilesOf(root_ / "work");
  a.DenyTree(root_ / "work" / "certs");
  EXPECT_FALSE(a.Resolve(root_ / "work" / "a.lis"));
  EXPECT_EQ(a.Resolve(root_ / "work" / "sub" / "b.lis"), root_ / "work" / "sub" / "b.lis");
  EXPECT_FALSE(a.Resolve(root_ / "work" / "certs" / "key.pem"));
  // A link elsewhere to a refused file is refused too.
  fs::create_symlink(root_ / "work" / "a.lis", root_ / "workx" / "to-a.lis");
  // The link lies in an allowed folder, but the refusal follows it to its target.
  EXPECT_FALSE(a.Resolve(root_ / "workx" / "to-a.lis"));
}

TEST(AllowedFolders, SplitFolderList) {
  using V = std::vector<std::string>;
  EXPECT_EQ(SplitFolderList(""), V{});
  // Entries are split on ';' and trimmed; empty ones are dropped, while inner blanks and a
  // trailing slash are kept.
  EXPECT_EQ(SplitFolderList(" /a ; ;/b c/;"), (V{"/a", "/b c/"}));
}

// The folders of a home: its tessaly.dat, its project files and the setting.
TEST(AllowedFolders, OfAHome) {
  // The home's settings and files give each kind of place: doc and temp folders, a report folder,
  // a listed folder beside a missing one, a project's folders, mail settings and a key.
  test::TestHome dir;
  const fs::path home = fs::canonical(dir.Path());
  for (const char* f : {"httpdoc/reports", "shop/templates", "shared", "work", "elsewhere", "certs"})
    fs::create_directories(home / f);
  dir.settings.General.TempDir = (home / "tmp").string();
  dir.settings.General.DirDoc = (home / "httpdoc").string();
  dir.Sections("<COBCGI><RepDir>reports</RepDir><AllowedFolders>shared; /nonexistent-folder</AllowedFolders></COBCGI>");
  dir.Project("SHOP", "<directory>shop</directory><templatedir>shop/templates</templatedir>");
  WriteFileAtomic(home / "tessalyEmail.dat", "[SendMail]\nPassword=x\n");
  WriteFileAtomic(home / "certs" / "server.key", "k");
  // The sessions and work folders sit under the temp folder, which is itself allowed.
  const TWorkFolders work = MakeWorkFolders(home / "tmp");
  WriteFileAtomic(work.sessions / "sess_0123", "LOGGED=Y");
  WriteFileAtomic(work.work / "0123.lis", "x");
  for (const char* f : {"httpdoc/reports/r.pdf", "tmp/t.txt", "shop/templates/m.htm", "shared/s.txt", "work/w.lis",
                        "elsewhere/e.txt", "httpdoc/i.html"})
    WriteFileAtomic(home / f, "x");
  // The second argument is a folder given by the caller, here home/work; elsewhere is in no
  // setting, and the home's own data, mail settings, key and project file are refused.
  const TAllowedFolders a = AllowedFoldersOf(home, home / "work");
  for (const char* f : {"httpdoc/reports/r.pdf", "tmp/t.txt", "shop/templates/m.htm", "shared/s.txt", "work/w.lis",
                        "httpdoc/i.html"})
    EXPECT_TRUE(a.Resolve(home / f)) << f;
  for (const char* f : {"elsewhere/e.txt", "tessalyEmail.dat", "tessaly.dat", "certs/server.key", "xml/SHOP.xml"})
    EXPECT_FALSE(a.Resolve(home / f)) << f;
  // The server's own work files may be printed; its sessions never.
  EXPECT_TRUE(a.Resolve(work.work / "0123.lis"));
  // Sessions are refused though the temp folder holding them is allowed.
  EXPECT_FALSE(a.Resolve(work.sessions / "sess_0123"));

  // The home's own files stay out even when an allowed folder holds them.
  const TAllowedFolders in_home = AllowedFoldersOf(home, home);
  EXPECT_FALSE(in_home.Resolve(home / "tessalyEmail.dat"));
  EXPECT_FALSE(in_home.Resolve(home / "certs" / "server.key"));
  EXPECT_TRUE(in_home.Resolve(home / "elsewhere" / "e.txt"));
}

// A regular file is read whole within the limit; a link as the last part, four bytes against a
// limit of two, or a missing file all give no value.
TEST(AllowedFolders, ReadDoesNotFollowALinkAtTheEnd) {
  test::TempDir dir;
  WriteFileAtomic(dir / "a.txt", "text");
  fs::create_symlink(dir / "a.txt", dir / "link.txt");
  EXPECT_EQ(ReadAllowedFile(dir / "a.txt", 100), "text");
  EXPECT_FALSE(ReadAllowedFile(dir / "link.txt", 100));
  EXPECT_FALSE(ReadAllowedFile(dir / "a.txt", 2)) << "larger than the limit";
  EXPECT_FALSE(ReadAllowedFile(dir / "none.txt", 100));
}

}  // namespace
}  // namespace tessaly
