# Fuzz targets of the protection, authentication and dynamic DNS parsers.
tessaly_fuzzer(fuzz_auth_headers SOURCES ${CMAKE_CURRENT_LIST_DIR}/auth_headers_fuzz.cpp
  LIBS tessaly_server_protect)
tessaly_fuzzer(fuzz_dyndns_answer SOURCES ${CMAKE_CURRENT_LIST_DIR}/dyndns_answer_fuzz.cpp
  LIBS tessaly_server_protect)
