#include "common/project_cache.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include "common/files.hpp"
#include "support/temp_dir.hpp"

namespace tessaly {
namespace {

class ProjectCache : public testing::Test {
 protected:
  void SetUp() override { fs::create_directory(dir_ / "xml"); }
  void WriteProject(const std::string& file, const std::string& directory, time_t mtime = 0) {
    const auto path = dir_ / "xml" / file;
    WriteFileAtomic(path, "<t><project><directory>" + directory + "</directory></project></t>");
    if (mtime != 0) {
      struct utimbuf times{mtime, mtime};
      ASSERT_EQ(::utime(path.c_str(), &times), 0);
    }
  }
  test::TempDir dir_;
  TProjectCache cache_{dir_.Path()};
};

TEST_F(ProjectCache, FindsProjectFilesWithoutRegardToCase) {
  WriteProject("Shop.xml", "/shop");
  auto p = cache_.FindProject("shop");
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->Directory, "/shop");
  EXPECT_EQ(cache_.FindProject("SHOP"), p);  // same entry, not read again
  EXPECT_EQ(cache_.Count(), 1u);
  EXPECT_EQ(cache_.FindProject("other"), nullptr);
  EXPECT_EQ(cache_.Count(), 1u);
}

TEST_F(ProjectCache, ReloadsAChangedFileAndKeepsADeletedOne) {
  WriteProject("SHOP.xml", "/v1", 1'700'000'000);
  auto v1 = cache_.FindProject("shop");
  ASSERT_NE(v1, nullptr);
  WriteProject("SHOP.xml", "/v2", 1'700'000'100);
  auto v2 = cache_.FindProject("shop");
  EXPECT_EQ(v2->Directory, "/v2");
  EXPECT_EQ(v1->Directory, "/v1");  // a holder of the old project keeps it whole
  // A file put back from a backup is older, and is read all the same.
  WriteProject("SHOP.xml", "/backup", 1'600'000'000);
  EXPECT_EQ(cache_.FindProject("shop")->Directory, "/backup");
  fs::remove(dir_ / "xml" / "SHOP.xml");
  auto kept = cache_.FindProject("Shop");
  ASSERT_NE(kept, nullptr);
  EXPECT_EQ(kept->Directory, "/backup");
}

TEST_F(ProjectCache, AReplacedFileIsReadAgainWhateverItsTimeAndSize) {
  // Two writes within one tick of the file clock, of the same length.
  WriteProject("SHOP.xml", "/one", 1'700'000'000);
  ASSERT_EQ(cache_.FindProject("shop")->Directory, "/one");
  WriteProject("SHOP.xml", "/two", 1'700'000'000);
  EXPECT_EQ(cache_.FindProject("shop")->Directory, "/two");
}

TEST_F(ProjectCache, CodesThatCouldLeaveTheFolderAreRefused) {
  WriteFileAtomic(dir_ / "SECRET.xml", "<t><project><directory>/x</directory></project></t>");
  for (const char* code : {"../secret", "..", ".", "", "a/b", "a\\b", "/etc/passwd"})
    EXPECT_EQ(cache_.FindProject(code), nullptr) << code;
  EXPECT_FALSE(IsValidProjectCode(std::string_view("a\0b", 3)));
  EXPECT_TRUE(IsValidProjectCode("Default"));
}

// Every request with two or more path segments asks for a project file that may not be
// there: the folder is listed once, and again only when it changes.
TEST_F(ProjectCache, AMissingNameIsALookupNotAListing) {
  WriteProject("Shop.xml", "/shop");
  const auto folder = dir_ / "xml";
  struct utimbuf past{1'700'000'000, 1'700'000'000};
  ASSERT_EQ(::utime(folder.c_str(), &past), 0);
  for (int i = 0; i < 200; ++i) {
    EXPECT_EQ(cache_.ProjectFile("missing" + std::to_string(i % 3)), folder / ("MISSING" + std::to_string(i % 3) + ".xml"));
    EXPECT_EQ(cache_.ProjectFile("shop"), folder / "Shop.xml");
  }
  EXPECT_EQ(cache_.Listings(), 1u);
  // A new file changes the folder: the next lookup lists it again and finds the file.
  WriteProject("Missing1.xml", "/late");
  EXPECT_EQ(cache_.ProjectFile("MISSING1"), folder / "Missing1.xml");
  ASSERT_NE(cache_.FindProject("missing1"), nullptr);
  EXPECT_EQ(cache_.FindProject("missing1")->Directory, "/late");
  EXPECT_GE(cache_.Listings(), 2u);
  // The spelling asked for wins over another one of the same name.
  WriteProject("MISSING1.xml", "/exact");
  EXPECT_EQ(cache_.ProjectFile("missing1"), folder / "MISSING1.xml");
}

}  // namespace
}  // namespace tessaly
