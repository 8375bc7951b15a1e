/*
 * Tests the file helpers: splitting and joining lines, atomic writes with a file mode, reads with
 * a size limit, a buffered line reader and a case-insensitive file search. Failed reads and writes
 * throw std::system_error naming the file. The Try form and the optional-returning functions
 * report failure as an empty result instead.
 */
#include "common/files.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "support/temp_dir.hpp"

namespace tessaly {
namespace {

TEST(Files, SplitLinesReadsEveryLineEnd) {
  using V = std::vector<std::string>;
  struct Row { std::string in; V out; };
  // CR LF counts as one line end, and a lone CR or LF each count as one. A final line end adds no
  // empty line, so "\r\n" gives one empty line, not two.
  const Row rows[] = {
      {"", {}},
      {"a", {"a"}},
      {"a\r\nb\r\n", {"a", "b"}},
      {"a\nb\n", {"a", "b"}},
      {"a\rb\r", {"a", "b"}},
      {"a\r\n\r\nb", {"a", "", "b"}},
      {"a\n\rb", {"a", "", "b"}},  // LF then a lone CR: two ends
      {"\r\n", {""}},
  };
  for (const auto& r : rows) EXPECT_EQ(SplitLines(r.in), r.out) << testing::PrintToString(r.in);
  EXPECT_EQ(JoinLinesCrlf({"a", "", "b"}), "a\r\n\r\nb\r\n");
}

TEST(Files, WriteFileAtomicReplacesInOnePieceWithTheMode) {
  test::TempDir dir;
  const auto path = dir / "secret.dat";
  WriteFileAtomic(path, "one", 0600);
  WriteFileAtomic(path, "two", 0600);
  EXPECT_EQ(ReadFile(path), "two");
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // Nothing but the file itself is left in the folder.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.Path()), fs::directory_iterator()), 1);
}

TEST(Files, FailuresThrowWithTheFileName) {
  test::TempDir dir;
  try {
    WriteFileAtomic(dir / "no/such/folder/x", "data");
    FAIL() << "expected an error";
  } catch (const std::system_error& e) {
    EXPECT_NE(std::string(e.what()).find("cannot write"), std::string::npos);
    EXPECT_EQ(e.code().value(), ENOENT);
  }
  EXPECT_THROW(ReadFile(dir / "missing"), std::system_error);
  EXPECT_THROW(ReadFile(dir.Path()), std::system_error);  // a folder
  // ReadFile's second argument is a size limit: a 1000-byte file against 999 throws, and
  // TryReadFile returns no value.
  WriteFileAtomic(dir / "big", std::string(1000, 'x'));
  EXPECT_THROW(ReadFile(dir / "big", 999), std::system_error);
  EXPECT_FALSE(TryReadFile(dir / "big", 999).has_value());
  EXPECT_FALSE(ReadLines(dir / "missing").has_value());
}

TEST(Files, LineReaderHandlesLineEndsAcrossItsBuffer) {
  test::TempDir dir;
  // Put a CR LF pair exactly across the 64 KiB read boundary, then mixed ends.
  std::string text(65535, 'a');
  text += "\r\nsecond\rthird\nlast";
  WriteFileAtomic(dir / "f", text);
  LineReader reader(dir / "f");
  ASSERT_TRUE(reader.IsOpen());
  std::vector<std::string> lines;
  for (std::string line; reader.Next(line);) lines.push_back(line);
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0].size(), 65535u);
  EXPECT_EQ(lines[1], "second");
  EXPECT_EQ(lines[2], "third");
  EXPECT_EQ(lines[3], "last");

  LineReader pieces(dir / "f");
  std::string piece;
  // With a limit of 1000, the first line of 65535 characters comes back as a 1000-character piece.
  ASSERT_TRUE(pieces.Next(piece, 1000));
  EXPECT_EQ(piece.size(), 1000u);  // over-long lines come in bounded pieces
  EXPECT_FALSE(LineReader(dir / "missing").IsOpen());
}

TEST(Files, FindFileIgnoresCase) {
  test::TempDir dir;
  WriteFileAtomic(dir / "Shop.XML", "x");
  auto found = FindFileNocase(dir.Path(), "SHOP.xml");
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(found->filename(), "Shop.XML");
  EXPECT_FALSE(FindFileNocase(dir.Path(), "other.xml").has_value());
  EXPECT_FALSE(FindFileNocase(dir / "missing", "x").has_value());
  EXPECT_TRUE(FileTime(dir / "Shop.XML").has_value());
  EXPECT_FALSE(FileTime(dir / "none").has_value());
}

}  // namespace
}  // namespace tessaly
