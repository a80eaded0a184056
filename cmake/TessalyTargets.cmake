# One library target per folder; sources are picked up by glob so a new unit needs no CMake edit.
function(tessaly_library name)
  cmake_parse_arguments(ARG "" "" "GLOBS;PUBLIC_LIBS;PRIVATE_LIBS" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${ARG_GLOBS})
  list(FILTER srcs EXCLUDE REGEX "/main\\.cpp$")
  if(srcs)
    add_library(${name} STATIC ${srcs})
    target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR})
    target_link_libraries(${name} PUBLIC ${ARG_PUBLIC_LIBS} PRIVATE ${ARG_PRIVATE_LIBS})
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${CMAKE_SOURCE_DIR})
    target_link_libraries(${name} INTERFACE ${ARG_PUBLIC_LIBS} ${ARG_PRIVATE_LIBS})
  endif()
endfunction()

# One test executable per layer; every *.cpp of the folder belongs to it.
# The photos of the shared corpus, when this machine has them beside the checkout.
set(TESSALY_CORPUS_DIR "" CACHE PATH "Folder of real camera photos used by tests (empty: tests skip)")
if(NOT TESSALY_CORPUS_DIR)
  get_filename_component(_corpus "${CMAKE_SOURCE_DIR}/../shared/corpus" ABSOLUTE)
  if(EXISTS "${_corpus}/expected-gps.tsv")
    set(TESSALY_CORPUS_DIR "${_corpus}")
  elseif(EXISTS "/work/shared/corpus/expected-gps.tsv")
    set(TESSALY_CORPUS_DIR "/work/shared/corpus")
  endif()
endif()

# One test executable per layer; every *.cpp of the folder belongs to it.
function(tessaly_test_executable name folder)
  cmake_parse_arguments(ARG "GUI" "" "LIBS" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${folder}/*.cpp)
  if(NOT srcs)
    return()
  endif()
  add_executable(${name} ${srcs} ${CMAKE_SOURCE_DIR}/tests/TestEnvironment.cpp)
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/tests)
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} tessaly_testsupport GTest::gtest GTest::gmock GTest::gtest_main)
  target_compile_definitions(${name} PRIVATE
    TESSALY_SOURCE_DIR_DEFAULT="${CMAKE_SOURCE_DIR}"
    TESSALY_BIN_DIR_DEFAULT="${CMAKE_RUNTIME_OUTPUT_DIRECTORY}"
    TESSALY_CORPUS_DIR_DEFAULT="${TESSALY_CORPUS_DIR}")
  add_dependencies(${name} language_files)
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 120)
endfunction()

# A libFuzzer target (clang only): its entry file and the sources it fuzzes, compiled again with coverage
# instrumentation so that the fuzzer sees inside them; every sanitizer finding stops the run.
function(tessaly_fuzz_target name entry)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    return()
  endif()
  add_executable(${name} ${entry} ${ARGN})
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR})
  target_compile_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=all)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=all)
  target_link_libraries(${name} PRIVATE LibXml2::LibXml2 JPEG::JPEG)
endfunction()
