# Fuzz target of the server core: dispatch of a raw request.
tessaly_fuzzer(fuzz_dispatch SOURCES ${CMAKE_CURRENT_LIST_DIR}/dispatch_fuzz.cpp
  LIBS tessaly_server CORPUS ${CMAKE_SOURCE_DIR}/fuzz/corpus/dispatch)
