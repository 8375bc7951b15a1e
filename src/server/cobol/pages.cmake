# Page output, templates, sessions and cookies: part of the engine library.
target_sources(tessaly_engine PRIVATE
  ${CMAKE_CURRENT_SOURCE_DIR}/cookies.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/page_output.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/page_response.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/page_template.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/page_tokenizer.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/session_store.cpp)
# Session parameters are form-encoded like the rest of a request's variables.
target_link_libraries(tessaly_engine PUBLIC tessaly_server_units)
