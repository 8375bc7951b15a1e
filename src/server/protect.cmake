# tessaly_server_protect: attack protection, authentication, virtual hosts and what the
# dynamic DNS updater reads. No networking: the dispatcher and the updater ask, these
# decide.
find_package(OpenSSL REQUIRED)
tessaly_library(tessaly_server_protect
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/dyndns_parse.cpp
    ${CMAKE_CURRENT_LIST_DIR}/protection.cpp
    ${CMAKE_CURRENT_LIST_DIR}/protection_blacklist.cpp
    ${CMAKE_CURRENT_LIST_DIR}/protection_lists.cpp
    ${CMAKE_CURRENT_LIST_DIR}/virtual_hosts.cpp
    ${CMAKE_CURRENT_LIST_DIR}/web_auth.cpp
    ${CMAKE_CURRENT_LIST_DIR}/web_auth_digest.cpp
  LIBS tessaly_common OpenSSL::Crypto)
