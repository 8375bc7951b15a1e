#include "common/mime_types.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "common/config_server.hpp"
#include "common/text.hpp"

namespace tessaly {
namespace {

TEST(MimeTypes, ByExtension) {
  const std::pair<std::string_view, std::string_view> rows[] = {
      {"html", "text/html"},
      {".HTM", "text/html"},  // with its dot, any case
      {"xml", "application/xml"},
      {".Xml", "application/xml"},
      {"css", "text/css"},
      {"js", "application/javascript"},
      {"jpe", "image/jpeg"},
      {"docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
      {"woff2", "font/woff2"},
      {"", "application/octet-stream"},
      {".", "application/octet-stream"},
      {"cbl", "application/octet-stream"},
      {"htmlx", "application/octet-stream"},  // whole extensions only
      {"..html", "application/octet-stream"},
  };
  for (const auto& [ext, type] : rows) EXPECT_EQ(ContentTypeOfExtension(ext), type) << ext;
}

TEST(MimeTypes, TheShippedServerSettingsListTheSameTypes) {
  // A new home starts from these settings: what the server answers for a file and what
  // the mail sender labels it with must be one type.
  TConfigServer config;
  config.FileName = std::filesystem::path(TESSALY_SOURCE_DIR) / "src/apps/home/tessaly.dat";
  config.Load();
  ASSERT_GT(config.MimeTypes.Count(), 10u);
  for (std::size_t i = 0; i < config.MimeTypes.Count(); ++i)
    for (const std::string& ext : SplitAny(config.MimeTypes.Value(i), " ;"))
      EXPECT_EQ(ContentTypeOfExtension(ext), config.MimeTypes.Key(i)) << ext;
}

}  // namespace
}  // namespace tessaly
