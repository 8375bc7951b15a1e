/*
 * Tests the handling of multipart/form-data bodies. The content type and boundary are parsed
 * first; SplitMultipart then turns text fields into form-encoded query pairs and writes each file
 * part to a new file in a given folder. That file is named 32 hex digits, "-" and the name
 * SafeUploadName makes from the sent one, and its path becomes the field's value. The result also
 * lists the stored files, counts parts dropped by policy and flags bodies cut short or stopped by
 * a limit. Helpers build bodies part by part so each case shows only what differs.
 */
#include "server/units/multipart.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <algorithm>
#include <regex>
#include <system_error>
#include <unistd.h>

#include "common/files.hpp"
#include "support/temp_dir.hpp"

namespace tessaly {
namespace {

namespace fs = std::filesystem;

struct Part {
  std::string header;  // the Content-Disposition line and any others, CR LF separated
  std::string content;
};

// Each part is "--boundary", CR LF, its header, a blank line, its content and CR LF;
// "--boundary--" closes the body.
std::string MakeBody(const std::string& boundary, const std::vector<Part>& parts) {
  std::string body;
  for (const auto& p : parts) body += "--" + boundary + "\r\n" + p.header + "\r\n\r\n" + p.content + "\r\n";
  return body + "--" + boundary + "--\r\n";
}

Part Field(const std::string& name, const std::string& value) {
  return {"Content-Disposition: form-data; name=\"" + name + "\"", value};
}

Part File(const std::string& name, const std::string& file_name, const std::string& content) {
  return {"Content-Disposition: form-data; name=\"" + name + "\"; filename=\"" + file_name +
              "\"\r\nContent-Type: application/octet-stream",
          content};
}

/** An upload stored in folder as 32 hexadecimal digits, "-" and the safe sent name. */
bool IsStoredAs(const fs::path& stored, const fs::path& folder, const std::string& name) {
  // Built once, since compiling a regex is costly.
  static const std::regex kStored("[0-9a-f]{32}-(.*)");
  std::smatch m;
  const std::string file_name = stored.filename().string();
  // Both the folder and the part after the hex digits must match exactly.
  return stored.parent_path() == folder && std::regex_match(file_name, m, kStored) && m[1] == name;
}

TEST(MultipartTest, ContentTypeAndBoundary) {
  struct Row {
    const char* content_type;
    bool multipart;
    const char* boundary;
  };
  // Names are matched without regard to case and quotes around the boundary are removed. A
  // multipart type with no boundary still counts as multipart, with an empty boundary.
  const Row rows[] = {
      {"multipart/form-data; boundary=----WebKitFormBoundaryX", true, "----WebKitFormBoundaryX"},
      {"Multipart/Form-Data; Boundary=abc", true, "abc"},
      {"multipart/form-data; boundary=\"quoted b\"", true, "quoted b"},
      {"multipart/form-data", true, ""},
      {"application/x-www-form-urlencoded", false, ""},
      {"", false, ""},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.content_type);
    EXPECT_EQ(IsMultipartFormData(r.content_type), r.multipart);
    EXPECT_EQ(MultipartBoundary(r.content_type), r.boundary);
  }
}

TEST(MultipartTest, SafeUploadName) {
  // Only the last path part is kept, and of several dots only the last extension stays. Blanks,
  // "&" and "=" become "_". A name with no stem becomes "upload", with its extension kept. The
  // stem is cut to 100 bytes and the extension to 15.
  const std::pair<std::string, std::string> rows[] = {
      {"report.final.pdf", "report.pdf"},
      {"photo.JPG", "photo.JPG"},
      {"C:\\Users\\ann\\cv.doc", "cv.doc"},
      {"../../etc/passwd", "passwd"},
      {"..", "upload"},
      {".bashrc", "upload.bashrc"},
      {"noext", "noext"},
      {"a b&c=d.t x", "a_b_c_d.t_x"},
      {"dir/", "upload"},
      {"name.", "name"},
      {std::string(300, 'n') + "." + std::string(40, 'e'), std::string(100, 'n') + "." + std::string(15, 'e')},
  };
  for (const auto& [sent, stored] : rows) EXPECT_EQ(SafeUploadName(sent), stored) << sent;
}

TEST(MultipartTest, FieldsAndFilesBecomeAQueryList) {
  test::TempDir temp;
  using namespace std::string_literals;
  // The content holds a NUL, CR LF and a line that starts like a delimiter. The "s" suffix keeps
  // the NUL, and the exact read-back shows that only the real boundary splits the body.
  const std::string binary = "PDF\0\r\n--not-the-boundary\r\nend"s;
  std::string body = MakeBody("XyZ", {Field("first", "Ann Lee"), File("doc", "report.final.pdf", binary),
                                       Field("city", "a&b=c"), File("empty", "", "plain value")});
  auto r = SplitMultipart(body, "XyZ", temp.Path());
  ASSERT_EQ(r.uploaded_files.size(), 1u);
  const fs::path stored = r.uploaded_files[0];
  EXPECT_TRUE(IsStoredAs(stored, temp.Path(), "report.pdf")) << stored;
  // A file part with an empty filename is read as a text field, and "=" in values is encoded as
  // %3d.
  EXPECT_EQ(r.query, "first=Ann+Lee&doc=" + stored.string() + "&city=a%26b%3dc&empty=plain+value");
  ASSERT_EQ(r.uploaded_files, std::vector<fs::path>{stored});
  EXPECT_EQ(ReadFile(stored), binary);
  EXPECT_FALSE(r.truncated);
}

// Uploads not allowed: the text fields are all there, the files are counted and
// nothing is written, not even into a folder that takes files.
TEST(MultipartTest, DroppedUploadsLeaveTheTextFields) {
  test::TempDir temp;
  std::string body = MakeBody("XyZ", {Field("first", "Ann Lee"), File("doc", "report.pdf", "PDF bytes"),
                                       Field("city", "a&b=c"), File("empty", "", "plain value"),
                                       File("more", "b.txt", "text")});
  auto r = SplitMultipart(body, "XyZ", temp.Path(), {}, UploadPolicy::Drop);
  EXPECT_EQ(r.query, "first=Ann+Lee&city=a%26b%3dc&empty=plain+value");
  EXPECT_TRUE(r.uploaded_files.empty());
  // Two files are dropped, doc and more; the part with an empty filename counts as a text field.
  EXPECT_EQ(r.dropped_files, 2u);
  EXPECT_TRUE(fs::is_empty(temp.Path()));
  EXPECT_FALSE(r.truncated);
}

// The sent name is only the tail of a random one: two uploads of one name get files of
// their own, and no name the client sends is one the server uses for its own files.
TEST(MultipartTest, EveryUploadGetsAFileOfItsOwn) {
  test::TempDir temp;
  std::string body = MakeBody("b", {File("f", "report.final.pdf", "one")});
  auto first = SplitMultipart(body, "b", temp.Path());
  auto second = SplitMultipart(body, "b", temp.Path());
  // The sent name looks like one of the server's own files, but the random prefix keeps any file
  // of exactly that name from appearing.
  auto third = SplitMultipart(MakeBody("b", {File("f", "sess_AbcdefghijklmnopQ1", "CAPTCHA=ZZZZZ")}), "b", temp.Path());
  EXPECT_TRUE(IsStoredAs(first.uploaded_files.at(0), temp.Path(), "report.pdf")) << first.uploaded_files.at(0);
  EXPECT_TRUE(IsStoredAs(second.uploaded_files.at(0), temp.Path(), "report.pdf")) << second.uploaded_files.at(0);
  EXPECT_NE(first.uploaded_files.at(0), second.uploaded_files.at(0));
  EXPECT_TRUE(IsStoredAs(third.uploaded_files.at(0), temp.Path(), "sess_AbcdefghijklmnopQ1"));
  EXPECT_FALSE(fs::exists(temp / "sess_AbcdefghijklmnopQ1"));
  EXPECT_EQ(ReadFile(first.uploaded_files.at(0)), "one");
  EXPECT_EQ(ReadFile(second.uploaded_files.at(0)), "one");
}

TEST(MultipartTest, ClientNeverChoosesTheFolder) {
  test::TempDir temp;
  fs::create_directory(temp / "up");
  std::string body = MakeBody("b", {File("f", "../../escape.txt", "x"), File("g", "/etc/cron.d/job", "y")});
  // Names that climb out of the folder or are absolute keep only their last part.
  auto r = SplitMultipart(body, "b", temp / "up");
  ASSERT_EQ(r.uploaded_files.size(), 2u);
  EXPECT_TRUE(IsStoredAs(r.uploaded_files[0], temp / "up", "escape.txt")) << r.uploaded_files[0];
  EXPECT_TRUE(IsStoredAs(r.uploaded_files[1], temp / "up", "job")) << r.uploaded_files[1];
  EXPECT_FALSE(fs::exists(temp / "escape.txt"));
}

TEST(MultipartTest, MalformedBodiesGiveWhatCanBeRead) {
  struct Row {
    const char* name;
    std::string body;
    std::string query;
    bool truncated;
  };
  const std::string good = "--b\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\n1\r\n";
  // Each row shows what a bad body yields. A body without a leading "--b" finds no delimiter and
  // yields nothing. A missing name gives an empty one ("=v"). Junk after the closing delimiter
  // keeps the pairs already read but sets truncated.
  const Row rows[] = {
      {"empty body", "", "", false},
      {"no boundary anywhere", "just text\r\n\r\n", "", false},
      {"boundary at the first byte", "b\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\n1\r\n--b--", "", false},
      {"no blank line after the header", "--b\r\nContent-Disposition: form-data; name=\"a\"", "", false},
      {"body cut inside a part", good + "--b\r\nContent-Disposition: form-data; name=\"c\"\r\n\r\nhal", "a=1", true},
      {"missing closing delimiter", "--b\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\n1", "", true},
      {"no disposition line", "--b\r\nContent-Type: text/plain\r\n\r\nv\r\n--b--", "=v", false},
      {"disposition not on the second line",
       "--b\r\nContent-Type: text/plain\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\nv\r\n--b--", "=v", false},
      {"name without quotes", "--b\r\nContent-Disposition: form-data; name=plain\r\n\r\nv\r\n--b--", "plain=v", false},
      {"name quote never closed", "--b\r\nContent-Disposition: form-data; name=\"abc\r\n\r\nv\r\n--b--", "abc=v", false},
      {"filename before name", "--b\r\nContent-Disposition: form-data; filename=\"\"; name=\"n\"\r\n\r\nv\r\n--b--",
       "n=v", false},
      {"final delimiter followed by junk", good + "--b--\r\nepilogue\r\n\r\nmore", "a=1", true},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    test::TempDir temp;
    auto result = SplitMultipart(r.body, "b", temp.Path());
    EXPECT_EQ(result.query, r.query);
    EXPECT_EQ(result.truncated, r.truncated);
    // No malformed body leaves a file behind.
    EXPECT_TRUE(result.uploaded_files.empty());
    EXPECT_TRUE(fs::is_empty(temp.Path()));
  }
}

TEST(MultipartTest, LimitsStopTheSplit) {
  test::TempDir temp;
  std::vector<Part> parts;
  for (int i = 0; i < 5; ++i) parts.push_back(File("f" + std::to_string(i), "x.txt", "data"));
  std::string body = MakeBody("b", parts);

  MultipartLimits few_parts;
  few_parts.max_parts = 2;
  // Reading stops after the second part, so two of the five files are stored and the result is
  // truncated.
  auto r = SplitMultipart(body, "b", temp.Path(), few_parts);
  EXPECT_TRUE(r.truncated);
  EXPECT_EQ(r.uploaded_files.size(), 2u);

  MultipartLimits few_files;
  few_files.max_files = 3;
  r = SplitMultipart(body, "b", temp.Path(), few_files);
  EXPECT_TRUE(r.truncated);
  EXPECT_EQ(r.uploaded_files.size(), 3u);

  MultipartLimits small_header;
  small_header.max_part_header = 20;
  // A 20-byte header limit is shorter than any disposition line here, so no field is read.
  r = SplitMultipart(body, "b", temp.Path(), small_header);
  EXPECT_TRUE(r.truncated);
  EXPECT_TRUE(r.query.empty());

  // A 201-byte boundary is refused and the result is truncated; an empty boundary also gives no
  // pairs.
  r = SplitMultipart(body, std::string(201, 'b'), temp.Path());
  EXPECT_TRUE(r.truncated);
  EXPECT_TRUE(r.query.empty());
  EXPECT_TRUE(SplitMultipart(body, "", temp.Path()).query.empty());
}

TEST(MultipartTest, UnwritableFolderThrows) {
  test::TempDir temp;
  std::string body = MakeBody("b", {File("f", "a.txt", "1")});
  try {
    // The folder is missing, so the first write fails with ENOENT. The message names the full path
    // it tried, and the folder is not created.
    SplitMultipart(body, "b", temp / "missing");
    FAIL() << "expected an error";
  } catch (const std::system_error& e) {
    const std::string what = e.what();
    EXPECT_EQ(what.rfind("cannot write " + (temp / "missing").string() + "/", 0), 0u) << what;
    EXPECT_NE(what.find("-a.txt"), std::string::npos) << what;
    EXPECT_EQ(e.code().value(), ENOENT);
  }
  EXPECT_FALSE(fs::exists(temp / "missing"));
}

TEST(MultipartTest, FilesStoredBeforeAFailureAreRemoved) {
  test::TempDir temp;
  // A folder whose path is so long that the first upload's short name still fits in
  // PATH_MAX and the second's long one does not: the second cannot be created, the
  // split fails, and the first upload must not stay behind.
  fs::path up = temp.Path();
  while (up.string().size() < 4000) up /= std::string(std::min<std::size_t>(200, 4010 - up.string().size()), 'd');
  fs::create_directories(up);
  std::string body = MakeBody("b", {File("f", "a.txt", "1"), File("g", std::string(100, 'b') + ".txt", "2")});
  EXPECT_THROW(SplitMultipart(body, "b", up), std::system_error);
  EXPECT_TRUE(fs::is_empty(up));
}

TEST(MultipartTest, StoreUploadMakesANewPlainFile) {
  test::TempDir temp;
  fs::create_directory(temp / "up");
  // A symlink already sits at up/x.txt and points at a file that does not exist. Storing under a
  // new random name leaves the link unused, so no target is created.
  fs::create_symlink(temp / "target.txt", temp / "up/x.txt");
  fs::path stored = StoreUpload(temp / "up", "x.txt", "data");
  EXPECT_TRUE(IsStoredAs(stored, temp / "up", "x.txt")) << stored;
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(stored)));
  // The stored file is readable and writable by its owner only (0600).
  EXPECT_EQ(fs::status(stored).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(ReadFile(stored), "data");
  EXPECT_FALSE(fs::exists(temp / "target.txt"));
}

}  // namespace
}  // namespace tessaly
