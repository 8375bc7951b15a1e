#pragma once
// A temporary home folder for a window test: the program folder's lang/ and httpdoc/
// and a tessaly.dat written by the test.

#include <QApplication>
#include <QImage>
#include <QString>
#include <QWidget>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "support/temp_dir.hpp"

namespace tessaly::test {

class GuiHome : public TempDir {
 public:
  /** general: extra elements of <General>; other: more sections. */
  explicit GuiHome(const std::string& general = "<Port>0</Port>", const std::string& other = {}) {
    namespace fs = std::filesystem;
    const fs::path program = TESSALY_PROGRAM_DIR;
    fs::copy(program / "lang", path() / "lang", fs::copy_options::recursive);
    fs::copy(program / "httpdoc", path() / "httpdoc", fs::copy_options::recursive);
    fs::create_directories(path() / "tmp");
    WriteConfig(general, other);
  }
  void WriteConfig(const std::string& general, const std::string& other = {}) const {
    std::ofstream(path() / "tessaly.dat", std::ios::binary | std::ios::trunc)
        << "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\r\n<WebServer><General>" << general
        << "<TempDir>" << (path() / "tmp").string() << "</TempDir></General>" << other << "</WebServer>\r\n";
  }
};

/** Keeps a picture of widget as name.png in $TESSALY_SCREENSHOTS (when set) and
 *  returns the number of distinct colours in it (a blank grab has one). */
inline int KeepScreenshot(QWidget& widget, const QString& name) {
  // Let the layouts take the texts set just now (a translation, a new summary).
  for (int i = 0; i < 3; ++i) QApplication::processEvents();
  const QImage image = widget.grab().toImage();
  if (const char* dir = std::getenv("TESSALY_SCREENSHOTS"); dir != nullptr && *dir != 0) {
    std::filesystem::create_directories(dir);
    image.save(QString::fromUtf8(dir) + "/" + name + ".png");
  }
  std::set<QRgb> colours;
  for (int y = 0; y < image.height(); y += 2)
    for (int x = 0; x < image.width(); x += 2) colours.insert(image.pixel(x, y));
  return static_cast<int>(colours.size());
}

}  // namespace tessaly::test
