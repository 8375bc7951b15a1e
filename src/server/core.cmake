# tessaly_server: listeners, controller, dispatch. The only library with Boost.Asio and
# Beast in it; both are kept to event_loop.cpp, http_listener.cpp (with the session
# template of http_session.hpp), http_head.cpp (Beast's header serializer),
# tls_context.cpp (Asio's TLS context) and dyndns_fetch.cpp (the dynamic DNS updater's
# HTTP client).
find_package(OpenSSL REQUIRED)
find_package(ZLIB REQUIRED)
tessaly_library(tessaly_server
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/client_address.cpp
    ${CMAKE_CURRENT_LIST_DIR}/cobol_path.cpp
    ${CMAKE_CURRENT_LIST_DIR}/connection.cpp
    ${CMAKE_CURRENT_LIST_DIR}/controller.cpp
    ${CMAKE_CURRENT_LIST_DIR}/dispatch.cpp
    ${CMAKE_CURRENT_LIST_DIR}/document_plan.cpp
    ${CMAKE_CURRENT_LIST_DIR}/dyndns.cpp
    ${CMAKE_CURRENT_LIST_DIR}/dyndns_fetch.cpp
    ${CMAKE_CURRENT_LIST_DIR}/event_loop.cpp
    ${CMAKE_CURRENT_LIST_DIR}/http_head.cpp
    ${CMAKE_CURRENT_LIST_DIR}/http_listener.cpp
    ${CMAKE_CURRENT_LIST_DIR}/static_files.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tls_context.cpp
  LIBS tessaly_server_protect tessaly_server_units tessaly_common OpenSSL::SSL OpenSSL::Crypto ZLIB::ZLIB Threads::Threads)
