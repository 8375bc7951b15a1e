# The PDF writer and the page object of the report generator.
pkg_check_modules(FREETYPE REQUIRED IMPORTED_TARGET freetype2)
pkg_check_modules(FONTCONFIG REQUIRED IMPORTED_TARGET fontconfig)
# HarfBuzz cuts the glyphs a document uses out of the fonts it embeds.
pkg_check_modules(HARFBUZZ_SUBSET REQUIRED IMPORTED_TARGET harfbuzz-subset)
find_package(ZLIB REQUIRED)
find_package(JPEG REQUIRED)

tessaly_library(tessaly_report
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/color.cpp
    ${CMAKE_CURRENT_LIST_DIR}/number_picture.cpp
    ${CMAKE_CURRENT_LIST_DIR}/pdf_canvas.cpp
    ${CMAKE_CURRENT_LIST_DIR}/pdf_dict.cpp
    ${CMAKE_CURRENT_LIST_DIR}/pdf_file.cpp
    ${CMAKE_CURRENT_LIST_DIR}/pdf_flate.cpp
    ${CMAKE_CURRENT_LIST_DIR}/pdf_font.cpp
    ${CMAKE_CURRENT_LIST_DIR}/pdf_image.cpp
    ${CMAKE_CURRENT_LIST_DIR}/pdf_number.cpp
    ${CMAKE_CURRENT_LIST_DIR}/pdf_memo.cpp
    ${CMAKE_CURRENT_LIST_DIR}/pdf_page_numbers.cpp
    ${CMAKE_CURRENT_LIST_DIR}/pdf_print_object.cpp
    ${CMAKE_CURRENT_LIST_DIR}/pdf_watermark.cpp
    ${CMAKE_CURRENT_LIST_DIR}/pdf_xref.cpp
  LIBS tessaly_common PkgConfig::FREETYPE PkgConfig::FONTCONFIG PkgConfig::HARFBUZZ_SUBSET ZLIB::ZLIB JPEG::JPEG)
if(TARGET tessaly_report_pictures)
  target_link_libraries(tessaly_report PUBLIC tessaly_report_pictures)
endif()

# The benchmark of bench/pdf; built on request only (bench/pdf/run).
if(NOT TESSALY_FUZZ AND EXISTS ${CMAKE_SOURCE_DIR}/bench/pdf/bench_pdf.cpp)
  add_executable(bench_pdf EXCLUDE_FROM_ALL ${CMAKE_SOURCE_DIR}/bench/pdf/bench_pdf.cpp)
  target_link_libraries(bench_pdf PRIVATE tessaly_report tessaly_warnings)
  set_target_properties(bench_pdf PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
endif()

# The report language and its layout (TessalyView).
if(TARGET tessaly_report_pictures)
  tessaly_library(tessaly_view
    SOURCES
      ${CMAKE_CURRENT_LIST_DIR}/view_tokens.cpp
      ${CMAKE_CURRENT_LIST_DIR}/view_text.cpp
      ${CMAKE_CURRENT_LIST_DIR}/view_context.cpp
      ${CMAKE_CURRENT_LIST_DIR}/view_parser.cpp
      ${CMAKE_CURRENT_LIST_DIR}/view_layout.cpp
      ${CMAKE_CURRENT_LIST_DIR}/view_columns.cpp
      ${CMAKE_CURRENT_LIST_DIR}/view_regions.cpp
      ${CMAKE_CURRENT_LIST_DIR}/view_bands.cpp
      ${CMAKE_CURRENT_LIST_DIR}/view_objects.cpp
      ${CMAKE_CURRENT_LIST_DIR}/view_program.cpp
    LIBS tessaly_report tessaly_report_pictures)
endif()
