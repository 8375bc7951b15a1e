# tessaly_server_units: the server's pieces that need no network (activity log,
# request bodies, registry, extension maps).
tessaly_library(tessaly_server_units
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/activity_log.cpp
    ${CMAKE_CURRENT_LIST_DIR}/body_file.cpp
    ${CMAKE_CURRENT_LIST_DIR}/cgi_process.cpp
    ${CMAKE_CURRENT_LIST_DIR}/error_page.cpp
    ${CMAKE_CURRENT_LIST_DIR}/json_flatten.cpp
    ${CMAKE_CURRENT_LIST_DIR}/mime_map.cpp
    ${CMAKE_CURRENT_LIST_DIR}/multipart.cpp
  LIBS tessaly_common Threads::Threads)
