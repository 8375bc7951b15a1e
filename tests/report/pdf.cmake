# Tests of the PDF writer and the page object: every document they write is checked
# with qpdf and poppler-utils.
tessaly_test(pdf_file_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/pdf_file_test.cpp
  LIBS tessaly_report LABEL integration TIMEOUT 120)
tessaly_test(pdf_font_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/pdf_font_test.cpp
  LIBS tessaly_report LABEL integration TIMEOUT 120)
tessaly_test(number_picture_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/number_picture_test.cpp
  LIBS tessaly_report LABEL unit)
tessaly_test(color_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/color_test.cpp
  LIBS tessaly_report LABEL unit)
tessaly_test(pdf_print_object_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/pdf_print_object_test.cpp
  LIBS tessaly_report LABEL integration TIMEOUT 120)
if(TARGET tessaly_report_pictures)
  tessaly_test(test_page_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_page_test.cpp
    LIBS tessaly_report LABEL integration TIMEOUT 120)
endif()
tessaly_test(pdf_number_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/pdf_number_test.cpp
  LIBS tessaly_report LABEL unit)
tessaly_test(pdf_dict_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/pdf_dict_test.cpp
  LIBS tessaly_report LABEL integration)
tessaly_test(pdf_xref_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/pdf_xref_test.cpp
  LIBS tessaly_report LABEL unit)
tessaly_test(pdf_image_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/pdf_image_test.cpp
  LIBS tessaly_report LABEL unit)
