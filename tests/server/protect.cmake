# Tests of attack protection, authentication, virtual hosts and the dynamic DNS
# updater: unit tests with a clock moved by hand, integration tests over real sockets
# (the server in the test's process, or tessaly_svc asked with curl).
tessaly_test(server_protection_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/protection_test.cpp
  LIBS tessaly_server
  LABEL unit)
tessaly_test(server_auth_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/auth_test.cpp
  LIBS tessaly_server
  LABEL unit)
tessaly_test(server_protection_socket_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/protection_socket_test.cpp
  LIBS tessaly_server
  LABEL integration TIMEOUT 120)
tessaly_test(server_auth_curl_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/auth_curl_test.cpp
  LIBS tessaly_server
  LABEL integration TIMEOUT 120)
add_dependencies(server_auth_curl_test tessaly_svc)
tessaly_test(server_dyndns_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/dyndns_test.cpp
  LIBS tessaly_server
  LABEL integration TIMEOUT 120)
