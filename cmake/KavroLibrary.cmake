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

# Which tests a tree runs: "all", "unit" (every suite but the media suites of
# tests/MediaSuites.cmake, for the sanitizer tree) or "media" (only those, for
# an optimised tree: they spend their time in ffmpeg and the codecs).
set(KAVRO_TEST_SET "all" CACHE STRING "Tests this tree runs: all, unit or media")
set_property(CACHE KAVRO_TEST_SET PROPERTY STRINGS all unit media)
include(${PROJECT_SOURCE_DIR}/tests/MediaSuites.cmake)
set(kavro_media_filter "")
foreach(suite ${KAVRO_MEDIA_SUITES})
  # A parameterised suite's tests are named Prefix/Suite.Test/Row.
  list(APPEND kavro_media_filter "${suite}.*" "*/${suite}.*")
endforeach()
string(REPLACE ";" ":" kavro_media_filter "${kavro_media_filter}")

# True when one of the files defines a test of a media suite.
function(kavro_has_media_suite out)
  set(found FALSE)
  foreach(src ${ARGN})
    file(READ ${src} text)
    foreach(suite ${KAVRO_MEDIA_SUITES})
      if(text MATCHES "TEST(_[FP])?\\([ \t\r\n]*${suite}[ \t\r\n]*,")
        set(found TRUE)
        break()
      endif()
    endforeach()
    if(found)
      break()
    endif()
  endforeach()
  set(${out} ${found} PARENT_SCOPE)
endfunction()

# One GoogleTest executable per test folder; test names are discovered when
# CTest runs, so a build never has to start the sanitizer binaries. Every
# test executable of the tree is a dependency of the target test_executables.
function(kavro_add_test_folder name dir)
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${dir}/*.cpp)
  if(NOT srcs)
    return()
  endif()
  set(filter "")
  if(KAVRO_TEST_SET STREQUAL "media")
    kavro_has_media_suite(has_media ${srcs})
    if(NOT has_media)
      return()
    endif()
    set(filter TEST_FILTER "${kavro_media_filter}")
  elseif(KAVRO_TEST_SET STREQUAL "unit" AND kavro_media_filter)
    set(filter TEST_FILTER "-${kavro_media_filter}")
  endif()
  add_executable(${name} ${srcs})
  target_link_libraries(${name} PRIVATE ${ARGN} kavro_testcommon GTest::gtest GTest::gtest_main GTest::gmock)
  # CTest starts a test program once per test: a position-dependent program
  # needs no relocation at start-up (the sanitizers' tables alone give over a
  # million), which was most of the cost of a short test.
  target_link_options(${name} PRIVATE -no-pie)
  # Listing the tests of a sanitizer build can take long on a loaded machine.
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 120 ${filter}
    WORKING_DIRECTORY ${CMAKE_BINARY_DIR}
    PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen;KAVRO_TEST_MEDIA=${KAVRO_MEDIA_CACHE}")
  if(NOT TARGET test_executables)
    add_custom_target(test_executables)
  endif()
  add_dependencies(test_executables ${name})
endfunction()
