/*
 * Tests cover the static file helpers. They check Range header parsing against a 10-byte file and
 * Accept-Encoding choice under two numeric locales. Compress output is inflated back with zlib.
 * TFileCache is checked for rereads, size and time matching, and its per-file and total byte
 * limits. A folder listing is checked for escaping and order. Each test is self-contained and
 * works in its own temporary folder where it needs files.
 */
#include "server/http/static_files.hpp"

#include <gtest/gtest.h>

#include <clocale>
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
  // The file size is 10, so the last byte is 9. "-3" is the last three bytes, 7 to 9. An end past
  // the file is cut to 9, and "-50" covers all of 0 to 9. A start at 10 or a zero-length suffix is
  // Unsatisfiable. Several ranges, another unit, a reversed range or a non-number give Whole,
  // meaning the file is sent in full.
  for (const Row& row : {Row{"bytes=0-4", RangeResult::Partial, 0, 4}, Row{"bytes=5-", RangeResult::Partial, 5, 9},
                         Row{"bytes=-3", RangeResult::Partial, 7, 9}, Row{"bytes=8-100", RangeResult::Partial, 8, 9},
                         Row{"bytes=-50", RangeResult::Partial, 0, 9}, Row{"bytes=10-", RangeResult::Unsatisfiable, 0, 0},
                         Row{"bytes=0-1,3-4", RangeResult::Whole, 0, 0}, Row{"items=0-1", RangeResult::Whole, 0, 0},
                         Row{"bytes=5-2", RangeResult::Whole, 0, 0}, Row{"bytes=x-", RangeResult::Whole, 0, 0},
                         Row{"bytes=-0", RangeResult::Unsatisfiable, 0, 0}}) {
    TByteRange r;
    EXPECT_EQ(ParseRange(row.header, 10, r), row.result) << row.header;
    // first and last are only checked for Partial, since the other results carry no range.
    if (row.result == RangeResult::Partial) {
      EXPECT_EQ(r.first, row.first) << row.header;
      EXPECT_EQ(r.last, row.last) << row.header;
    }
  }
}

// q values are protocol numbers: the same choice whatever the process's locale (a Qt
// window program sets it from the environment, and German writes 0,8).
TEST(StaticFiles, ChooseEncoding) {
  struct Row {
    const char* accept;
    Encoding enc;
  };
  // q=0 rules an encoding out and the higher q wins. Encoding names match in any case. br is not
  // offered, so only identity is left. A q of 0.001 still counts as accepted, and an unreadable q
  // is treated as accepted.
  const Row rows[] = {{"gzip, deflate, br", Encoding::Gzip},
                      {"deflate", Encoding::Deflate},
                      {"gzip;q=0, deflate", Encoding::Deflate},
                      {"GZIP", Encoding::Gzip},
                      {"br", Encoding::Identity},
                      {"", Encoding::Identity},
                      {"gzip;q=0", Encoding::Identity},
                      {"gzip;q=0.8, deflate;q=0.5", Encoding::Gzip},
                      {"gzip;q=0.5, deflate;q=0.8", Encoding::Deflate},
                      {"gzip;q=0.001", Encoding::Gzip},
                      {"gzip;q=junk", Encoding::Gzip}};
  // The name is copied into a string because the pointer setlocale returns may be overwritten by
  // the next setlocale call.
  const std::string before = std::setlocale(LC_NUMERIC, nullptr);
  for (const char* locale : {"C", "de_DE.UTF-8"}) {
    // A missing locale is reported as a failure instead of being skipped, so the comma-decimal
    // case cannot pass unnoticed.
    if (std::setlocale(LC_NUMERIC, locale) == nullptr) {
      ADD_FAILURE() << "locale " << locale << " is not installed";
      continue;
    }
    for (const Row& row : rows) EXPECT_EQ(ChooseEncoding(row.accept), row.enc) << locale << ": " << row.accept;
  }
  std::setlocale(LC_NUMERIC, before.c_str());
}

TEST(StaticFiles, CompressInflatesBack) {
  const std::string text(10000, 'a');
  for (Encoding enc : {Encoding::Gzip, Encoding::Deflate}) {
    const std::string packed = Compress(text, enc);
    z_stream zs{};
    // Adding 32 to the window bits makes zlib detect a gzip or zlib header itself, so one inflate
    // setup reads both encodings' output.
    inflateInit2(&zs, 15 + 32);
    // The output buffer is twice the 10000 input bytes, so a single Z_FINISH call has room for all
    // of it.
    std::string out(20000, '\0');
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(packed.data()));
    zs.avail_in = static_cast<uInt>(packed.size());
    zs.next_out = reinterpret_cast<Bytef*>(out.data());
    zs.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(inflate(&zs, Z_FINISH), Z_STREAM_END);
    // The string is cut to what inflate wrote before it is compared with the input.
    out.resize(zs.total_out);
    inflateEnd(&zs);
    EXPECT_EQ(out, text);
  }
}

TEST(StaticFiles, CacheRereadsChangedFilesAndSkipsBigOnes) {
  test::TempDir dir;
  // The checks below show the meaning of the two sizes: file contents over 100 bytes are not held,
  // and 1000 bytes is the limit on everything held.
  TFileCache cache(100, 1000);
  WriteFileAtomic(dir / "a.txt", "one");
  const auto t1 = *FileTime(dir / "a.txt");
  EXPECT_EQ(*cache.Get(dir / "a.txt", 3, t1)->data, "one");
  WriteFileAtomic(dir / "a.txt", "three");
  const auto t2 = *FileTime(dir / "a.txt");
  // A new size and time for the same path make Get read the file again instead of returning "one".
  EXPECT_EQ(*cache.Get(dir / "a.txt", 5, t2)->data, "three");
  // The size passed does not match the 5-byte file, so Get returns null rather than the held
  // content.
  EXPECT_EQ(cache.Get(dir / "a.txt", 4, t2), nullptr) << "a size that no longer matches the file";
  WriteFileAtomic(dir / "big.txt", std::string(101, 'b'));
  // The 101-byte file is one byte over the content limit of 100.
  EXPECT_EQ(cache.Get(dir / "big.txt", 101, *FileTime(dir / "big.txt")), nullptr);
  EXPECT_EQ(cache.Get(dir / "missing.txt", 1, t1), nullptr);
}

TEST(StaticFiles, CacheKeepsCompressedFormsOfAnySizeAgainstOneLimit) {
  test::TempDir dir;
  TFileCache cache(100, 1000);
  WriteFileAtomic(dir / "a.txt", "one");
  const auto t = *FileTime(dir / "a.txt");
  const std::string big = (dir / "big.txt").string();
  const auto packed = [](std::size_t n) { return std::make_shared<const std::string>(n, 'z'); };
  // A file too big to hold keeps its compressed form, for that size and time only.
  EXPECT_EQ(cache.FindEncoded(big, 5000, t, Encoding::Gzip), nullptr);
  cache.KeepEncoded(big, 5000, t, Encoding::Gzip, packed(300));
  ASSERT_NE(cache.FindEncoded(big, 5000, t, Encoding::Gzip), nullptr);
  EXPECT_EQ(cache.FindEncoded(big, 5000, t, Encoding::Gzip)->size(), 300u);
  EXPECT_EQ(cache.FindEncoded(big, 5000, t, Encoding::Deflate), nullptr);
  EXPECT_EQ(cache.FindEncoded(big, 5001, t, Encoding::Gzip), nullptr) << "the file changed";
  EXPECT_EQ(cache.TotalBytes(), 300u);
  // A small file's content and its compressed form both count.
  ASSERT_NE(cache.Find((dir / "a.txt").string(), 3, t), nullptr);
  cache.KeepEncoded((dir / "a.txt").string(), 3, t, Encoding::Deflate, packed(10));
  EXPECT_EQ(cache.Find((dir / "a.txt").string(), 3, t)->deflate->size(), 10u);
  // 313 is the 300 bytes of gzip for big.txt, plus the 3 bytes of content, plus 10 bytes of
  // deflate.
  EXPECT_EQ(cache.TotalBytes(), 313u);
  // A form kept for a changed file replaces the old entry and its bytes.
  cache.KeepEncoded(big, 6000, t, Encoding::Gzip, packed(400));
  // The entry for size 5000 goes and the one for 6000 comes in: 313 - 300 + 400 = 413.
  EXPECT_EQ(cache.TotalBytes(), 413u);
  // Past the limit, what was kept goes; a form bigger than the limit is not kept at all.
  cache.KeepEncoded((dir / "other").string(), 9000, t, Encoding::Gzip, packed(700));
  // Adding 700 to 413 would make 1113, over 1000, so everything held before is dropped and only
  // the 700 remain.
  EXPECT_EQ(cache.TotalBytes(), 700u);
  EXPECT_EQ(cache.FindEncoded(big, 6000, t, Encoding::Gzip), nullptr);
  cache.KeepEncoded((dir / "huge").string(), 90000, t, Encoding::Gzip, packed(1001));
  EXPECT_EQ(cache.FindEncoded((dir / "huge").string(), 90000, t, Encoding::Gzip), nullptr);
  // 1001 bytes is over the whole limit of 1000, so nothing is stored and the total stays 700.
  EXPECT_EQ(cache.TotalBytes(), 700u);
}

TEST(StaticFiles, ListingEscapesNames) {
  test::TempDir dir;
  WriteFileAtomic(dir / "a<b>.txt", "x");
  std::filesystem::create_directories(dir / "sub");
  const std::string page = FolderListing(dir.Path(), "/f/");
  EXPECT_NE(page.find("a&lt;b&gt;.txt"), std::string::npos);
  EXPECT_NE(page.find("href=\"a%3Cb%3E.txt\""), std::string::npos);
  // Folders come before files in the listing.
  EXPECT_LT(page.find("sub/"), page.find("a&lt;b"));
  // IsCompressible is given a full Content-Type with parameters, not only the media type.
  EXPECT_TRUE(IsCompressible("text/html; charset=utf-8"));
  EXPECT_FALSE(IsCompressible("image/png"));
}

}  // namespace
}  // namespace tessaly
