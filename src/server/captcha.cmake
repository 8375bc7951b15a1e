# Captcha pictures: Cairo draws, libjpeg encodes.
pkg_check_modules(CAIRO REQUIRED IMPORTED_TARGET cairo)
find_package(JPEG REQUIRED)
tessaly_library(tessaly_captcha
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/captcha.cpp
  LIBS tessaly_common PkgConfig::CAIRO JPEG::JPEG)
