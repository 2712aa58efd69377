# Collects the sources of one library of the system from its folders, so that
# adding a file never needs an edit here.
function(kavro_collect_sources out)
  set(all)
  foreach(dir ${ARGN})
    file(GLOB_RECURSE found CONFIGURE_DEPENDS
      ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/*.cpp
      ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/*.c)
    list(APPEND all ${found})
  endforeach()
  set(${out} ${all} PARENT_SCOPE)
endfunction()

# Unity builds: a target's C++ sources are compiled in batches, each batch one
# translation unit, so the headers and templates that its files share are
# parsed, instantiated and optimised once per batch instead of once per file.
# New files join the batches by themselves; a file whose file-local names or
# macros clash with another file of its target is listed in
# cmake/KavroUnityExclude.cmake and keeps a unit of its own. C sources keep
# their own units.
include(${CMAKE_CURRENT_LIST_DIR}/KavroUnityExclude.cmake)
option(KAVRO_UNITY "Compile the libraries and test programs in batches of sources (unity build)" ON)
set(KAVRO_UNITY_BATCH_SIZE 8 CACHE STRING "Sources per unity batch")
function(kavro_unity target)
  if(NOT KAVRO_UNITY)
    return()
  endif()
  set_target_properties(${target} PROPERTIES UNITY_BUILD ON
                                             UNITY_BUILD_BATCH_SIZE ${KAVRO_UNITY_BATCH_SIZE})
  get_target_property(srcs ${target} SOURCES)
  set(skip)
  foreach(src ${srcs})
    get_filename_component(abs ${src} ABSOLUTE)
    file(RELATIVE_PATH rel ${PROJECT_SOURCE_DIR} ${abs})
    if(src MATCHES "\\.c$" OR rel IN_LIST KAVRO_UNITY_EXCLUDE)
      list(APPEND skip ${src})
    endif()
  endforeach()
  if(skip)
    set_source_files_properties(${skip} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
  endif()
endfunction()

# Which tests a tree runs: "all", "unit" (every suite but the media suites of
# tests/MediaSuites.cmake, for the sanitizer tree) or "media" (only those, for
# an optimised tree: they spend their time in ffmpeg and the codecs).
set(KAVRO_TEST_SET "all" CACHE STRING "Tests this tree runs: all, unit or media")
set_property(CACHE KAVRO_TEST_SET PROPERTY STRINGS all unit media)
include(${PROJECT_SOURCE_DIR}/tests/MediaSuites.cmake)
# The media tree's time goes to ffmpeg and the codecs, not to the system's
# code, so it builds that code at -O2: CMake's -O3 for Release costs more
# compile time and speeds none of its tests. The product's Release build keeps
# -O3.
if(KAVRO_TEST_SET STREQUAL "media")
  foreach(lang C CXX)
    string(REGEX REPLACE "(^| )-O3( |$)" "\\1-O2\\2" CMAKE_${lang}_FLAGS_RELEASE "${CMAKE_${lang}_FLAGS_RELEASE}")
  endforeach()
endif()
set(kavro_media_filter "")
foreach(suite ${KAVRO_MEDIA_SUITES})
  # A parameterised suite's tests are named Prefix/Suite.Test/Row.
  list(APPEND kavro_media_filter "${suite}.*" "*/${suite}.*")
endforeach()
string(REPLACE ";" ":" kavro_media_filter "${kavro_media_filter}")

# Splits test sources by the suites they define: a file defining a media suite
# goes to <media_out>, one defining any other suite to <unit_out>, one defining
# no test (a fixture writer, a helper) to both; <any_media_out> tells whether
# any file defines a media suite. A tree then compiles only the files whose
# tests it runs.
function(kavro_split_test_sources media_out unit_out any_media_out)
  set(media)
  set(unit)
  set(any_media FALSE)
  foreach(src ${ARGN})
    file(READ ${src} text)
    string(REGEX MATCHALL "TEST(_[FP])?\\([ \t\r\n]*[A-Za-z0-9_]+" tests "${text}")
    set(is_media FALSE)
    set(is_unit FALSE)
    foreach(t ${tests})
      string(REGEX REPLACE ".*\\([ \t\r\n]*" "" suite "${t}")
      if(suite IN_LIST KAVRO_MEDIA_SUITES)
        set(is_media TRUE)
      else()
        set(is_unit TRUE)
      endif()
    endforeach()
    if(is_media)
      set(any_media TRUE)
    endif()
    if(is_media OR NOT tests)
      list(APPEND media ${src})
    endif()
    if(is_unit OR NOT tests)
      list(APPEND unit ${src})
    endif()
  endforeach()
  set(${media_out} ${media} PARENT_SCOPE)
  set(${unit_out} ${unit} PARENT_SCOPE)
  set(${any_media_out} ${any_media} PARENT_SCOPE)
endfunction()

# Precompiles the named headers (as in #include <name>) for the C++ sources
# of a target.
function(kavro_pch_headers target)
  set(headers)
  foreach(h ${ARGN})
    list(APPEND headers "$<$<COMPILE_LANGUAGE:CXX>:<${h}$<ANGLE-R>>")
  endforeach()
  target_precompile_headers(${target} PRIVATE ${headers})
endfunction()

# GoogleTest and the standard headers the tests use most, parsed once per tree
# instead of once per file (most of a test file's compile time): the test
# programs reuse the header that kavro_test_pch_host precompiles
# (tests/CMakeLists.txt), which has their compile options and definitions.
option(KAVRO_TEST_PCH "Precompiled headers for the test programs" ON)
set(KAVRO_TEST_PCH_HEADERS gtest/gtest.h algorithm cstring functional memory string vector)
# The programs named in KAVRO_TEST_QT_PROGRAMS get Qt's definitions, so they
# precompile their own header instead (kavro_test_pch_qt).
function(kavro_test_pch target)
  if(KAVRO_TEST_PCH AND NOT target IN_LIST KAVRO_TEST_QT_PROGRAMS)
    target_precompile_headers(${target} REUSE_FROM kavro_test_pch_host)
  endif()
endfunction()

# The Qt headers most widget tests include; they halve a widget test's compile.
function(kavro_test_pch_qt target)
  if(KAVRO_TEST_PCH)
    kavro_pch_headers(${target} ${KAVRO_TEST_PCH_HEADERS}
                      QApplication QImage QPointer QTest QTimer QWidget)
  endif()
endfunction()

# The Qt and standard headers most files of a Qt library of the system
# include, parsed once per library instead of once per file (most of such a
# file's compile time).
option(KAVRO_PCH "Precompiled headers for the Qt libraries of the system" ON)
function(kavro_library_pch_qt target)
  if(KAVRO_PCH)
    kavro_pch_headers(${target} QCoreApplication QImage QPainter QPointer QString QWidget
                      algorithm functional memory string vector)
  endif()
endfunction()

# How many tests one process runs. Starting a test program costs more than
# most of its tests (the dynamic libraries, the sanitizers' start-up and leak
# scan, Qt): at 1, CTest starts the program once per test, each test named on
# its own; above 1, a program's tests are dealt out to shards of about that
# many, one CTest test each (named <program>.<n>of<shards>; the output says
# which test failed). The media tests are longer, so they share less.
if(KAVRO_TEST_SET STREQUAL "media")
  set(kavro_default_per_process 4)
else()
  set(kavro_default_per_process 8)
endif()
set(KAVRO_TESTS_PER_PROCESS ${kavro_default_per_process} CACHE STRING
    "Tests one process runs under CTest (1: a process per test)")
# Seconds a single test may run, in a process of its own or in a shard.
set(KAVRO_TEST_TIME_LIMIT 300 CACHE STRING "Seconds a single test may run")
set(KAVRO_TEST_SHARDS_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/KavroTestShards.cmake)

# Registers the tests of a GoogleTest program as shards (see
# KAVRO_TESTS_PER_PROCESS); the program is listed when CTest starts, as
# gtest_discover_tests' PRE_TEST mode does, so a build never runs it.
function(kavro_add_test_shards target filter env)
  if(filter)
    string(REGEX REPLACE "^TEST_FILTER;" "" filter "${filter}")
  else()
    set(filter "*")
  endif()
  set(base ${CMAKE_CURRENT_BINARY_DIR}/${target}_shards)
  file(GENERATE OUTPUT ${base}_include.cmake CONTENT
"set(_exe [==[$<TARGET_FILE:${target}>]==])
set(_name [==[${target}]==])
set(_filter [==[${filter}]==])
set(_per_process ${KAVRO_TESTS_PER_PROCESS})
set(_dir [==[${CMAKE_BINARY_DIR}]==])
set(_env [==[${env}]==])
set(_count_file [==[${base}_count.txt]==])
set(_list_timeout 120)
set(_test_limit ${KAVRO_TEST_TIME_LIMIT})
include([==[${KAVRO_TEST_SHARDS_SCRIPT}]==])
")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${base}_include.cmake)
endfunction()

# One GoogleTest executable per test folder; test names are discovered when
# CTest runs, so a build never has to start the sanitizer binaries. Every
# test executable of the tree is a dependency of the target test_executables.
function(kavro_add_test_folder name dir)
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${dir}/*.cpp)
  # Sources shared by several programs are built once, in a library of their own.
  if(srcs AND KAVRO_TEST_SHARED_SOURCES)
    list(REMOVE_ITEM srcs ${KAVRO_TEST_SHARED_SOURCES})
  endif()
  if(NOT srcs)
    return()
  endif()
  set(filter "")
  if(KAVRO_TEST_SET STREQUAL "media")
    kavro_split_test_sources(media_srcs unit_srcs any_media ${srcs})
    if(NOT any_media)
      return()
    endif()
    set(srcs ${media_srcs})
    set(filter TEST_FILTER "${kavro_media_filter}")
  elseif(KAVRO_TEST_SET STREQUAL "unit" AND kavro_media_filter)
    kavro_split_test_sources(media_srcs srcs any_media ${srcs})
    set(filter TEST_FILTER "-${kavro_media_filter}")
  endif()
  add_executable(${name} ${srcs})
  target_link_libraries(${name} PRIVATE ${ARGN} kavro_testcommon GTest::gtest GTest::gtest_main GTest::gmock)
  # CTest starts a test program once per test: a position-dependent program
  # needs no relocation at start-up (the sanitizers' tables alone give over a
  # million), which was most of the cost of a short test.
  target_link_options(${name} PRIVATE -no-pie)
  # A test longer than the limit fails even when it shares its process.
  target_link_libraries(${name} PRIVATE kavro_test_program)
  kavro_test_pch(${name})
  kavro_unity(${name})
  set(env "QT_QPA_PLATFORM=offscreen;KAVRO_TEST_MEDIA=${KAVRO_MEDIA_CACHE};KAVRO_TEST_TIME_LIMIT=${KAVRO_TEST_TIME_LIMIT}")
  if(KAVRO_TESTS_PER_PROCESS GREATER 1)
    kavro_add_test_shards(${name} "${filter}" "${env}")
  else()
    # Listing the tests of a sanitizer build can take long on a loaded machine.
    gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 120 ${filter}
      WORKING_DIRECTORY ${CMAKE_BINARY_DIR}
      PROPERTIES ENVIRONMENT "${env}")
  endif()
  if(NOT TARGET test_executables)
    add_custom_target(test_executables)
  endif()
  add_dependencies(test_executables ${name})
endfunction()
