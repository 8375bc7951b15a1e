# Tests of the server core: unit tests of dispatch and static files, integration tests
# against the real tessaly_svc over real sockets.
find_package(ZLIB REQUIRED)
find_package(OpenSSL REQUIRED)
tessaly_test(server_controller_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/controller_test.cpp
  LIBS tessaly_server ZLIB::ZLIB
  LABEL integration TIMEOUT 120)
add_dependencies(server_controller_test tessaly_svc)
tessaly_test(server_dispatch_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/dispatch_test.cpp
  LIBS tessaly_server
  LABEL unit)
tessaly_test(server_static_files_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/static_files_test.cpp
  LIBS tessaly_server ZLIB::ZLIB
  LABEL unit)
tessaly_test(server_cleanup_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/controller_cleanup_test.cpp
  LIBS tessaly_server
  LABEL unit)
tessaly_test(server_summary_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/controller_summary_test.cpp
  LIBS tessaly_server
  LABEL unit)
tessaly_test(server_http_listener_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/http_listener_test.cpp
  LIBS tessaly_server ZLIB::ZLIB
  LABEL integration TIMEOUT 120)
tessaly_test(server_event_loop_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/event_loop_test.cpp
  LIBS tessaly_server
  LABEL unit)
tessaly_test(server_http_head_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/http_head_test.cpp
  LIBS tessaly_server
  LABEL unit)
tessaly_test(server_load_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/load_test.cpp
  LIBS tessaly_common ZLIB::ZLIB
  LABEL e2e TIMEOUT 300)
add_dependencies(server_load_test tessaly_svc)
tessaly_test(server_security_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/security_test.cpp
  LIBS tessaly_server OpenSSL::SSL
  LABEL e2e TIMEOUT 300)
add_dependencies(server_security_test tessaly_svc cgwgnu engine_webecho_module)
target_compile_definitions(server_security_test PRIVATE
  TESSALY_TEST_MODULES="${CMAKE_CURRENT_BINARY_DIR}/cobol/modules")
tessaly_test(server_client_address_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/client_address_test.cpp
  LIBS tessaly_server
  LABEL unit)
# Local control (reserved paths, /cobdev) against a local user, a real nginx in front
# of the server and a page of another site in headless Chromium.
tessaly_test(server_local_control_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/local_control_test.cpp
  LIBS tessaly_server
  LABEL e2e TIMEOUT 300)
add_dependencies(server_local_control_test tessaly_svc cgwgnu engine_webecho_module)
target_compile_definitions(server_local_control_test PRIVATE
  TESSALY_TEST_MODULES="${CMAKE_CURRENT_BINARY_DIR}/cobol/modules")
