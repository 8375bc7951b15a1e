# Tests of tessaly_server_units, one file per source file.
tessaly_test(server_units_test
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/activity_log_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/cgi_process_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/json_flatten_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/mime_map_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/multipart_test.cpp
  LIBS tessaly_server_units
  LABEL unit
  TIMEOUT 60)
