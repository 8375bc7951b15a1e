# Fuzz targets of the server's body parsers.
tessaly_fuzzer(fuzz_multipart SOURCES ${CMAKE_CURRENT_LIST_DIR}/multipart_fuzz.cpp
  LIBS tessaly_server_units CORPUS ${CMAKE_SOURCE_DIR}/fuzz/corpus/multipart)
tessaly_fuzzer(fuzz_json_flatten SOURCES ${CMAKE_CURRENT_LIST_DIR}/json_flatten_fuzz.cpp
  LIBS tessaly_server_units CORPUS ${CMAKE_SOURCE_DIR}/fuzz/corpus/json_flatten)
# Page output built from client values, cut and joined as programs do.
tessaly_fuzzer(fuzz_page_values SOURCES ${CMAKE_CURRENT_LIST_DIR}/page_values_fuzz.cpp
  LIBS tessaly_engine CORPUS ${CMAKE_SOURCE_DIR}/fuzz/corpus/page_values)
