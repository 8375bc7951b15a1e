/*
 * Tests the private work folders and work files. MakeWorkFolders must create its folders with mode
 * 0700 under a given temporary folder, accept them when they already exist, and refuse a root name
 * already taken by a link, a file, or a folder that is open or foreign. CreateWorkFile must write
 * only to a free name, with mode 0600. ReserveRandomWorkFile must give 32 lower-case hex digits
 * plus the suffix. Each test works in its own TempDir.
 */
#include "common/work_folders.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <unistd.h>

#include <functional>
#include <regex>
#include <set>
#include <system_error>

#include "common/files.hpp"
#include "support/temp_dir.hpp"

namespace tessaly {
namespace {

namespace fs = std::filesystem;

// Uses lstat, so for a link this is the link's own mode, not its target's. The mask keeps the
// setuid, setgid and sticky bits too, so an extra bit fails a 0700 check. 0xffffffff when lstat
// fails never equals an expected mode.
unsigned ModeOf(const fs::path& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0xffffffffu;
}

TEST(WorkFolders, AreMadePrivateUnderTheTemporaryFolder) {
  test::TempDir temp;
  // The root must sit directly inside the folder it is given.
  const TWorkFolders f = MakeWorkFolders(temp / "tmp");
  EXPECT_EQ(f.root.parent_path(), temp / "tmp");
  for (const fs::path& dir : {f.root, f.sessions, f.work, f.reports}) {
    EXPECT_TRUE(fs::is_directory(dir)) << dir;
    EXPECT_EQ(ModeOf(dir), 0700u) << dir;
  }
  // Sessions and work files never share a folder.
  EXPECT_NE(f.sessions, f.work);
  // Made again, they are accepted as they are.
  EXPECT_EQ(MakeWorkFolders(temp / "tmp").work, f.work);
  // WorkFoldersOf names the same folders that MakeWorkFolders made.
  EXPECT_EQ(WorkFoldersOf(temp / "tmp").sessions, f.sessions);
}

// What a local user can plant in a shared /tmp before the server starts.
TEST(WorkFolders, RefuseAFolderThatIsNotTheServersAlone) {
  struct Row {
    const char* name;
    std::function<void(const fs::path& dir, const fs::path& elsewhere)> plant;
    const char* why;
  };
  // Each row plants something at the root's name and gives a phrase the error message must
  // contain.
  const Row rows[] = {
      {"a symbolic link to another folder",
       [](const fs::path& dir, const fs::path& elsewhere) { fs::create_directory_symlink(elsewhere, dir); },
       "symbolic link"},
      {"a file", [](const fs::path& dir, const fs::path&) { WriteFileAtomic(dir, "x"); }, "not a folder"},
      {"a folder open to the group",
       [](const fs::path& dir, const fs::path&) {
         fs::create_directory(dir);
         fs::permissions(dir, fs::perms::owner_all | fs::perms::group_all);
       },
       "other users may enter it"},
      {"a folder open to all",
       [](const fs::path& dir, const fs::path&) {
         fs::create_directory(dir);
         // Open to all, with the sticky bit like /tmp itself, must still be refused.
         fs::permissions(dir, fs::perms::all | fs::perms::sticky_bit);
       },
       "other users may enter it"},
      {"a folder of another user",
       [](const fs::path& dir, const fs::path&) {
         fs::create_directory(dir);
         // replace leaves exactly 0700, so only the owner is wrong.
         fs::permissions(dir, fs::perms::owner_all, fs::perm_options::replace);
         ASSERT_EQ(::chown(dir.c_str(), 65534, 65534), 0);
       },
       "belongs to user 65534"},
  };
  for (const Row& r : rows) {
    // Giving a folder away takes root (as CI runs); elsewhere that row cannot be set up.
    if (std::string_view(r.why).starts_with("belongs") && ::geteuid() != 0) continue;
    test::TempDir temp;
    fs::create_directory(temp / "elsewhere");
    // The root's name is taken before anything is planted, so planting happens at the very path
    // MakeWorkFolders will check.
    const fs::path dir = WorkFoldersOf(temp.Path()).root;
    r.plant(dir, temp / "elsewhere");
    try {
      MakeWorkFolders(temp.Path());
      ADD_FAILURE() << r.name << ": accepted";
    } catch (const std::system_error& e) {
      const std::string what = e.what();
      // rfind(..., 0) == 0 is a prefix test: the message must begin with this text and the
      // folder's path.
      EXPECT_EQ(what.rfind("cannot use " + dir.string() + " as a private folder: ", 0), 0u) << r.name << ": " << what;
      EXPECT_NE(what.find(r.why), std::string::npos) << r.name << ": " << what;
    }
    // Nothing was made through the planted name.
    EXPECT_TRUE(fs::is_empty(temp / "elsewhere")) << r.name;
  }
}

// The link's target does not exist, so a write that followed it would create target. A name
// already held by a file or link makes CreateWorkFile return false. A missing parent folder is a
// failure of another kind and throws std::system_error.
TEST(WorkFolders, WorkFilesAreNewPlainFilesOfTheServersOwn) {
  test::TempDir temp;
  // A link planted under the name a work file would take is a name taken, never
  // written through.
  fs::create_symlink(temp / "target", temp / "taken.var");
  EXPECT_FALSE(CreateWorkFile(temp / "taken.var", "data"));
  EXPECT_FALSE(fs::exists(temp / "target"));
  WriteFileAtomic(temp / "exists.var", "old");
  EXPECT_FALSE(CreateWorkFile(temp / "exists.var", "new"));
  EXPECT_EQ(ReadFile(temp / "exists.var"), "old");
  ASSERT_TRUE(CreateWorkFile(temp / "fresh.var", "data"));
  EXPECT_EQ(ReadFile(temp / "fresh.var"), "data");
  EXPECT_EQ(ModeOf(temp / "fresh.var"), 0600u);
  EXPECT_THROW(CreateWorkFile(temp / "missing" / "x.var", "data"), std::system_error);
}

// Across 200 reservations in one folder, every name must be new, and each file must hold the
// content passed.
TEST(WorkFolders, RandomNamesAre128BitsAndNeverRepeat) {
  test::TempDir temp;
  std::set<std::string> names;
  for (int i = 0; i < 200; ++i) {
    const fs::path p = ReserveRandomWorkFile(temp.Path(), ".lis", "RESERVED\r\n");
    EXPECT_EQ(p.parent_path(), temp.Path());
    EXPECT_TRUE(std::regex_match(p.filename().string(), std::regex("[0-9a-f]{32}\\.lis"))) << p;
    EXPECT_TRUE(IsRandomWorkName(p.filename().string(), ".lis"));
    EXPECT_EQ(ReadFile(p), "RESERVED\r\n");
    names.insert(p.filename().string());
  }
  EXPECT_EQ(names.size(), 200u);
  // Upper-case hex, 31 digits, a plain number and the wrong suffix must each fail the name check.
  const std::pair<const char*, bool> rows[] = {
      {"0123456789abcdef0123456789abcdef.pdf", true},
      {"0123456789ABCDEF0123456789abcdef.pdf", false},
      {"0123456789abcdef0123456789abcde.pdf", false},
      {"14305512.pdf", false},
      {"0123456789abcdef0123456789abcdef.lis", false},
  };
  for (const auto& [name, random] : rows) EXPECT_EQ(IsRandomWorkName(name, ".pdf"), random) << name;
  // The two-argument call also throws when the folder is missing.
  EXPECT_THROW(ReserveRandomWorkFile(temp / "missing", ".lis"), std::system_error);
}

}  // namespace
}  // namespace tessaly
