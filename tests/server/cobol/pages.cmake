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
# The form-filling script in a real browser (skipped where Chromium is missing).
tessaly_test(pages_browser_test
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/page_browser_test.cpp
  LIBS tessaly_engine Threads::Threads
  LABEL e2e
  TIMEOUT 120)
