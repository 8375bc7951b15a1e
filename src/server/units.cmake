# tessaly_server_units: the server's pieces that need no network (activity log,
# request bodies, registry, extension maps). The headers come first; the sources follow.
add_library(tessaly_server_units INTERFACE)
target_include_directories(tessaly_server_units INTERFACE ${CMAKE_SOURCE_DIR}/src)
target_link_libraries(tessaly_server_units INTERFACE tessaly_common Threads::Threads)
