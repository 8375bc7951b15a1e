# Shared build settings and helpers.

# Warnings for our own code only; third-party headers come in as system headers.
add_library(tessaly_warnings INTERFACE)
target_compile_options(tessaly_warnings INTERFACE
  $<$<COMPILE_LANGUAGE:CXX>:-Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Wcast-align -Wunused -Woverloaded-virtual -Wimplicit-fallthrough>
  $<$<COMPILE_LANGUAGE:C>:-Wall -Wextra>)

if(TESSALY_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "TESSALY_FUZZ needs clang (CC=clang CXX=clang++)")
  endif()
  # Every library is built with coverage for libFuzzer and with the sanitizers.
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()

# tessaly_library(name SOURCES ... LIBS ...): a subsystem library.
function(tessaly_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS;INCLUDES" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  if(TESSALY_FUZZ)
    # The fuzz build makes only what its targets link.
    set_target_properties(${name} PROPERTIES EXCLUDE_FROM_ALL ON)
  endif()
  target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR}/src ${ARG_INCLUDES})
  target_link_libraries(${name} PUBLIC ${ARG_LIBS} PRIVATE tessaly_warnings)
endfunction()

# tessaly_program(name SOURCES ... LIBS ...): an executable placed in the program folder.
function(tessaly_program name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} tessaly_warnings)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${TESSALY_PROGRAM_DIR})
  install(TARGETS ${name} RUNTIME DESTINATION .)
endfunction()

# tessaly_test(name SOURCES ... LIBS ... LABEL unit|integration|e2e|gui [TIMEOUT s]):
# a GoogleTest binary registered with ctest; each test case is its own ctest test.
function(tessaly_test name)
  cmake_parse_arguments(ARG "" "LABEL;TIMEOUT" "SOURCES;LIBS" ${ARGN})
  if(NOT ARG_LABEL)
    set(ARG_LABEL unit)
  endif()
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 120)
  endif()
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gmock GTest::gtest_main tessaly_warnings)
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/tests)
  target_compile_definitions(${name} PRIVATE
    TESSALY_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
    TESSALY_BINARY_DIR="${CMAKE_BINARY_DIR}"
    TESSALY_PROGRAM_DIR="${TESSALY_PROGRAM_DIR}")
  gtest_discover_tests(${name}
    PROPERTIES LABELS ${ARG_LABEL} TIMEOUT ${ARG_TIMEOUT}
    DISCOVERY_TIMEOUT 60)
endfunction()

# tessaly_fuzzer(name SOURCES ... LIBS ... [CORPUS dir]): a libFuzzer target, run by
# ctest for a short bounded time (TESSALY_FUZZ_SECONDS, default 30).
set(TESSALY_FUZZ_SECONDS 30 CACHE STRING "Seconds each fuzz target runs under ctest")
function(tessaly_fuzzer name)
  cmake_parse_arguments(ARG "" "CORPUS" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} tessaly_warnings)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  set(corpus_dir ${CMAKE_BINARY_DIR}/corpus/${name})
  file(MAKE_DIRECTORY ${corpus_dir})
  set(seed_args)
  if(ARG_CORPUS)
    set(seed_args ${ARG_CORPUS})
  endif()
  add_test(NAME ${name}
    COMMAND ${name} -max_total_time=${TESSALY_FUZZ_SECONDS} -rss_limit_mb=2048
            -timeout=10 -print_final_stats=1 ${corpus_dir} ${seed_args})
  set_tests_properties(${name} PROPERTIES LABELS fuzz TIMEOUT 600)
endfunction()

# cobol_program(target SOURCE file.cbl OUTPUT path [MODULE] [DEPENDS ...]): compiles a
# COBOL program with cobc, as a module (-m) or an executable (-x).
find_program(COBC cobc REQUIRED)
function(cobol_program target)
  cmake_parse_arguments(ARG "MODULE" "SOURCE;OUTPUT" "DEPENDS" ${ARGN})
  set(kind -x)
  if(ARG_MODULE)
    set(kind -m)
  endif()
  get_filename_component(out_dir ${ARG_OUTPUT} DIRECTORY)
  add_custom_command(OUTPUT ${ARG_OUTPUT}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${out_dir}
    COMMAND ${COBC} ${kind} -free -I ${CMAKE_SOURCE_DIR}/cobol/copy -o ${ARG_OUTPUT} ${ARG_SOURCE}
    DEPENDS ${ARG_SOURCE} ${ARG_DEPENDS} ${CMAKE_SOURCE_DIR}/cobol/copy/cgwgnu.cpy
            ${CMAKE_SOURCE_DIR}/cobol/copy/cgwtext.cpy ${CMAKE_SOURCE_DIR}/cobol/copy/cgwtextp.cpy
    COMMENT "cobc ${kind} ${ARG_SOURCE}"
    VERBATIM)
  add_custom_target(${target} ALL DEPENDS ${ARG_OUTPUT})
endfunction()
