/*
 * Tests the parsers for the server's MIME and browser-cache settings (list splitting, file
 * extensions, lifetime texts) and TMimeMaps. Rebuild fills TMimeMaps from a TConfigServer; it then
 * answers content-type and cache-control lookups by extension, ignoring case. Cache headers are
 * given only for files that exist, so the fixture writes small files before rebuilding.
 */
#include "server/units/mime_map.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "common/files.hpp"
#include "support/temp_dir.hpp"

namespace tessaly {
namespace {

using Pieces = std::vector<std::string>;

TEST(MimeMapTest, SplitConfigList) {
  const std::pair<const char*, Pieces> rows[] = {
      {"htm;html", {"htm", "html"}},
      {"htm; html ;shtml", {"htm", "html", "shtml"}},
      {"jpg jpeg", {"jpg", "jpeg"}},
      {"a b;c d", {"a b", "c d"}},  // ";" wins over blanks
      {"css", {"css"}},
      {" css ", {"css"}},
      {"js;", {"js"}},
      {"", {}},
  };
  // A ";" anywhere makes it the only separator; otherwise blanks separate. Pieces are trimmed and
  // empty ones dropped.
  for (const auto& [text, pieces] : rows) EXPECT_EQ(SplitConfigList(text), pieces) << text;
}

TEST(MimeMapTest, FileExtension) {
  const std::pair<const char*, const char*> rows[] = {
      {"/srv/www/index.HTML", "html"}, {"a.tar.gz", "gz"}, {"/srv/www.d/readme", ""},
      {"c:\\web\\x.Css", "css"},       {"name.", ""},      {"", ""},
  };
  for (const auto& [name, ext] : rows) EXPECT_EQ(FileExtension(name), ext) << name;
}

TEST(MimeMapTest, LifetimeSeconds) {
  constexpr long long kMax = std::numeric_limits<long long>::max();
  // Units: min is 60 s, hour 3600, day 86400, month 30 days (2 month = 5184000) and year 364 days
  // (31449600). A plural, unknown or non-numeric unit gives 0, a missing unit or an extra word
  // gives no value, and an overflowing number saturates at the largest long long.
  const std::pair<const char*, std::optional<long long>> rows[] = {
      {"30 min", 1800},
      {"3 hour", 10800},
      {"1 day", 86400},
      {"2 month", 5184000},
      {"1 year", 31449600},
      {"2 days", 0},
      {"5 week", 0},
      {"ten day", 0},
      {"  4   hour ", 14400},
      {"2", std::nullopt},
      {"", std::nullopt},
      {"1 day extra", std::nullopt},
      {"99999999999999999 year", kMax},
  };
  for (const auto& [text, seconds] : rows) EXPECT_EQ(LifetimeSeconds(text), seconds) << text;
  EXPECT_EQ(CacheControlLine(10800), "cache-control: max-age=10800,private\r\n");
}

class MimeMapsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    config_.MimeTypes.Add("text/html", "HTM;Html");
    config_.MimeTypes.Add("image/jpeg", "jpg jpeg");
    config_.MimeTypes.Add("text/x-other", "html");  // later duplicate: first match wins
    config_.Cache.BrowserActive = true;
    config_.Cache.BrowserExt.Add("JPG;png", "2 Day");
    config_.Cache.BrowserExt.Add("css", "3 hour");
    config_.Cache.BrowserExt.Add("js", "7");
    config_.Cache.BrowserExt.Add("gif", "2 days");
    for (const char* f : {"a.jpg", "b.css", "c.js", "d.gif", "e.html"}) WriteFileAtomic(dir_ / f, "x");
    // Rebuild reads the config as it stands at the call, so it must come after every Add.
    maps_.Rebuild(config_);
  }

  test::TempDir dir_;
  TConfigServer config_;
  TMimeMaps maps_;
};

TEST_F(MimeMapsTest, ContentTypeByExtension) {
  const std::pair<const char*, const char*> rows[] = {
      {"index.html", "text/html"}, {"INDEX.HTM", "text/html"}, {"p.JPEG", "image/jpeg"},
      {"x.jpg", "image/jpeg"},     {"x.png", nullptr},          {"noext", nullptr},
  };
  for (const auto& [file, type] : rows) {
    const std::string* found = maps_.ContentTypeOf(file);
    if (type == nullptr)
      EXPECT_EQ(found, nullptr) << file;
    else
      EXPECT_EQ(found ? *found : "(none)", type) << file;
  }
  // Five entries: the duplicate "html" is stored too, though lookups return the first type.
  EXPECT_EQ(maps_.Mime().Count(), 5u);
}

TEST_F(MimeMapsTest, CacheHeaderForExistingDocuments) {
  const std::pair<const char*, std::optional<std::string>> rows[] = {
      {"a.jpg", "cache-control: max-age=172800,private\r\n"},
      {"b.css", "cache-control: max-age=10800,private\r\n"},
      {"c.js", std::nullopt},                                   // a lone number
      {"d.gif", "cache-control: max-age=0,private\r\n"},        // plural unit
      {"e.html", std::nullopt},                                 // not in the map
      {"missing.png", std::nullopt},                            // file must exist
  };
  for (const auto& [file, header] : rows) EXPECT_EQ(maps_.CacheHeader(dir_ / file), header) << file;
  ASSERT_NE(maps_.LifetimeOfExt("PNG"), nullptr);
  // Lifetime texts are stored lowercased and looked up without regard to case.
  EXPECT_EQ(*maps_.LifetimeOfExt("PNG"), "2 day");
}

TEST_F(MimeMapsTest, RebuildReplacesAndBrowserInactiveLeavesNoCacheMap) {
  config_.Cache.BrowserActive = false;
  config_.MimeTypes.Clear();
  config_.MimeTypes.Add("application/pdf", "pdf");
  maps_.Rebuild(config_);
  // With the browser cache off the cache map is left empty, so no cache header is given even for
  // configured extensions.
  EXPECT_EQ(maps_.BrowserCache().Count(), 0u);
  EXPECT_EQ(maps_.CacheHeader(dir_ / "a.jpg"), std::nullopt);
  // Rebuild replaces the whole MIME map, so the earlier html entry is gone.
  EXPECT_EQ(maps_.ContentTypeOfExt("html"), nullptr);
  ASSERT_NE(maps_.ContentTypeOfExt("pdf"), nullptr);
  EXPECT_EQ(*maps_.ContentTypeOfExt("pdf"), "application/pdf");
  EXPECT_EQ(maps_.ContentTypeOfExt(""), nullptr);
}

}  // namespace
}  // namespace tessaly
