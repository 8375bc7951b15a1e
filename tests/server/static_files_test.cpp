/*
 * Tests the static file helpers directly, with no server: range parsing against a 10-byte file,
 * choosing an encoding from an Accept-Encoding value, compressing and inflating back with zlib,
 * the file cache's size and freshness checks, and folder listing escapes.
 */
#include "server/static_files.hpp"

#include <gtest/gtest.h>
#include <zlib.h>

#include "common/files.hpp"
#include "support/temp_dir.hpp"

namespace tessaly {
namespace {

TEST(StaticFiles, ParseRange) {
  struct Row {
    const char* header;
    RangeResult result;
    std::uint64_t first, last;
  };
  // Against size 10, "bytes=-3" takes the last three bytes, 7 to 9, and "bytes=8-100" is cut to 9;
  // several ranges, another unit, a reversed or non-numeric range give Whole, while a start at 10
  // or "-0" is Unsatisfiable.
  for (const Row& row : {Row{"bytes=0-4", RangeResult::Partial, 0, 4}, Row{"bytes=5-", RangeResult::Partial, 5, 9},
                         Row{"bytes=-3", RangeResult::Partial, 7, 9}, Row{"bytes=8-100", RangeResult::Partial, 8, 9},
                         Row{"bytes=-50", RangeResult::Partial, 0, 9}, Row{"bytes=10-", RangeResult::Unsatisfiable, 0, 0},
                         Row{"bytes=0-1,3-4", RangeResult::Whole, 0, 0}, Row{"items=0-1", RangeResult::Whole, 0, 0},
                         Row{"bytes=5-2", RangeResult::Whole, 0, 0}, Row{"bytes=x-", RangeResult::Whole, 0, 0},
                         Row{"bytes=-0", RangeResult::Unsatisfiable, 0, 0}}) {
    TByteRange r;
    EXPECT_EQ(ParseRange(row.header, 10, r), row.result) << row.header;
    if (row.result == RangeResult::Partial) {
      EXPECT_EQ(r.first, row.first) << row.header;
      EXPECT_EQ(r.last, row.last) << row.header;
    }
  }
}

TEST(StaticFiles, ChooseEncoding) {
  struct Row {
    const char* accept;
    Encoding enc;
  };
  // A q of 0 takes gzip off, so "gzip;q=0, deflate" falls to deflate; "br" alone leaves Identity.
  for (const Row& row : {Row{"gzip, deflate, br", Encoding::Gzip}, Row{"deflate", Encoding::Deflate},
                         Row{"gzip;q=0, deflate", Encoding::Deflate}, Row{"GZIP", Encoding::Gzip},
                         Row{"br", Encoding::Identity}, Row{"", Encoding::Identity}, Row{"gzip;q=0", Encoding::Identity}})
    EXPECT_EQ(ChooseEncoding(row.accept), row.enc) << row.accept;
}

TEST(StaticFiles, CompressInflatesBack) {
  const std::string text(10000, 'a');
  for (Encoding enc : {Encoding::Gzip, Encoding::Deflate}) {
    const std::string packed = Compress(text, enc);
    z_stream zs{};
    // Window bits 15 + 32 make zlib detect a gzip or zlib header by itself, so one decoder checks
    // both encodings.
    inflateInit2(&zs, 15 + 32);
    // Twice the input's size, so Z_FINISH can end the stream in a single inflate call.
    std::string out(20000, '\0');
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(packed.data()));
    zs.avail_in = static_cast<uInt>(packed.size());
    zs.next_out = reinterpret_cast<Bytef*>(out.data());
    zs.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(inflate(&zs, Z_FINISH), Z_STREAM_END);
    out.resize(zs.total_out);
    inflateEnd(&zs);
    EXPECT_EQ(out, text);
  }
}

TEST(StaticFiles, CacheRereadsChangedFilesAndSkipsBigOnes) {
  test::TempDir dir;
  // The 101-byte file below is one over the 100 given here, and Get returns nullptr for it.
  TFileCache cache(100, 1000);
  write_file_atomic(dir / "a.txt", "one");
  const auto t1 = *file_time(dir / "a.txt");
  EXPECT_EQ(*cache.Get(dir / "a.txt", 3, t1)->data, "one");
  write_file_atomic(dir / "a.txt", "three");
  const auto t2 = *file_time(dir / "a.txt");
  EXPECT_EQ(*cache.Get(dir / "a.txt", 5, t2)->data, "three");
  EXPECT_EQ(cache.Get(dir / "a.txt", 4, t2), nullptr) << "a size that no longer matches the file";
  write_file_atomic(dir / "big.txt", std::string(101, 'b'));
  EXPECT_EQ(cache.Get(dir / "big.txt", 101, *file_time(dir / "big.txt")), nullptr);
  EXPECT_EQ(cache.Get(dir / "missing.txt", 1, t1), nullptr);
}

TEST(StaticFiles, ListingEscapesNames) {
  test::TempDir dir;
  write_file_atomic(dir / "a<b>.txt", "x");
  std::filesystem::create_directories(dir / "sub");
  const std::string page = FolderListing(dir.path(), "/f/");
  EXPECT_NE(page.find("a&lt;b&gt;.txt"), std::string::npos);
  // The link is percent-encoded while the shown name is HTML-escaped.
  EXPECT_NE(page.find("href=\"a%3Cb%3E.txt\""), std::string::npos);
  // The folder is listed before the file.
  EXPECT_LT(page.find("sub/"), page.find("a&lt;b"));
  EXPECT_TRUE(IsCompressible("text/html; charset=utf-8"));
  EXPECT_FALSE(IsCompressible("image/png"));
}

}  // namespace
}  // namespace tessaly
