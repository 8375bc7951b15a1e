#pragma once
// A home folder for a window test: the program folder's lang/ and httpdoc/ and the
// settings the test gives.

#include <QApplication>
#include <QImage>
#include <QString>
#include <QWidget>

#include <filesystem>
#include <set>
#include <string>

#include "support/test_home.hpp"

namespace tessaly::test {

class GuiHome : public TestHome {
 public:
  /** general: elements of <General>; other: more sections. */
  explicit GuiHome(const std::string& general = {}, const std::string& other = {}) {
    namespace fs = std::filesystem;
    const fs::path program = TESSALY_PROGRAM_DIR;
    fs::copy(program / "lang", Path() / "lang", fs::copy_options::recursive);
    fs::copy(program / "httpdoc", Path() / "httpdoc", fs::copy_options::recursive);
    Sections("<General>" + general + "</General>" + other);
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
