# Build helpers shared by every directory.
include(GoogleTest)
#
# vnh_library(<name> DIRS <dir>... [DEPS <target>...])
#   A static library of every *.cpp and *.c file found in the given directories
#   (relative to the calling CMakeLists), less the EXCLUDE files (names).
#   Headers are included from the repository root: #include "runtime/mpl.h".
function(vnh_library name)
  cmake_parse_arguments(A "" "" "DIRS;DEPS;EXTRA_SOURCES;EXCLUDE" ${ARGN})
  set(srcs ${A_EXTRA_SOURCES})
  foreach(d IN LISTS A_DIRS)
    file(GLOB s CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${d}/*.cpp
                                   ${CMAKE_CURRENT_SOURCE_DIR}/${d}/*.c)
    list(APPEND srcs ${s})
  endforeach()
  foreach(x IN LISTS A_EXCLUDE)
    list(FILTER srcs EXCLUDE REGEX "/${x}$")
  endforeach()
  if(srcs)
    add_library(${name} STATIC ${srcs})
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} PUBLIC ${A_DEPS})
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} INTERFACE ${A_DEPS})
  endif()
endfunction()

# vnh_test_suite(<name> DIR <dir> LABEL <label> [DEPS <target>...] [TIMEOUT <s>])
#   One GoogleTest executable of every *_test.cc in <dir>, registered with
#   CTest test by test, carrying the label.
function(vnh_test_suite name)
  cmake_parse_arguments(A "" "DIR;LABEL;TIMEOUT" "DEPS" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${A_DIR}/*_test.cc)
  if(NOT srcs)
    return()
  endif()
  if(NOT A_TIMEOUT)
    set(A_TIMEOUT 300)
  endif()
  add_executable(${name} ${srcs})
  target_link_libraries(${name} PRIVATE ${A_DEPS} GTest::gtest GTest::gtest_main
                        GTest::gmock Threads::Threads)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/tests)
  target_compile_definitions(${name} PRIVATE
    VNH_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    VNH_BINARY_DIR="${PROJECT_BINARY_DIR}"
    VNH_CORPUS_DIR="${VNH_CORPUS_DIR}")
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    WORKING_DIRECTORY ${PROJECT_BINARY_DIR}
    PROPERTIES LABELS ${A_LABEL} TIMEOUT ${A_TIMEOUT})
endfunction()

# vnh_fuzz_target(<name> SOURCE <file> [DEPS <target>...] [RUNS <n>])
#   With VNH_LIBFUZZER the target is a libFuzzer binary. Otherwise it is linked
#   with a small deterministic driver and registered as a CTest test (label
#   fuzz) that replays the seed files in fuzz/corpus/<name>/ and then <n>
#   pseudo-random mutations of them.
function(vnh_fuzz_target name)
  cmake_parse_arguments(A "" "SOURCE;RUNS" "DEPS" ${ARGN})
  if(NOT A_RUNS)
    set(A_RUNS 20000)
  endif()
  # The mutations look for faults of one thread, which the plain and
  # AddressSanitizer runs find; under ThreadSanitizer, ten times slower, a
  # quarter of them keeps the run well inside its time-out.
  if(VNH_TSAN)
    math(EXPR A_RUNS "${A_RUNS} / 4")
  endif()
  if(VNH_LIBFUZZER)
    add_executable(${name} ${A_SOURCE})
    target_compile_options(${name} PRIVATE -fsanitize=fuzzer)
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  else()
    add_executable(${name} ${A_SOURCE} ${PROJECT_SOURCE_DIR}/fuzz/standalone_driver.cpp)
    add_test(NAME fuzz.${name}
             COMMAND ${name} ${PROJECT_SOURCE_DIR}/fuzz/corpus/${name} ${A_RUNS})
    set_tests_properties(fuzz.${name} PROPERTIES LABELS fuzz TIMEOUT 600)
  endif()
  target_link_libraries(${name} PRIVATE ${A_DEPS})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
endfunction()
