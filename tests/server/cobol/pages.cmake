# Tests of the page output, templates, sessions and cookies.
tessaly_test(pages_test
  SOURCES
    ${CMAKE_CURRENT_SOURCE_DIR}/cookies_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/page_output_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/page_response_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/page_template_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/page_tokenizer_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/session_store_test.cpp
  LIBS tessaly_engine
  LABEL unit
  TIMEOUT 60)
