# Run by CTest (from a file that kavro_add_test_shards generates) before the
# tests start: lists the tests of one GoogleTest program, once per build of
# it, and registers the program as ceil(count / per_process) CTest tests,
# each of which runs one GoogleTest shard of the program's tests. GoogleTest
# deals the tests out to the shards, so every test runs exactly once whatever
# the count. Set by the caller: _exe, _name, _filter, _per_process, _dir, _env,
# _count_file, _list_timeout, _test_limit.

if(NOT EXISTS "${_exe}")
  add_test(${_name}_NOT_BUILT ${_name}_NOT_BUILT)
  return()
endif()

if(NOT EXISTS "${_count_file}" OR
   NOT "${_count_file}" IS_NEWER_THAN "${_exe}" OR
   NOT "${_count_file}" IS_NEWER_THAN "${CMAKE_CURRENT_LIST_FILE}")
  execute_process(COMMAND "${_exe}" --gtest_list_tests "--gtest_filter=${_filter}"
    WORKING_DIRECTORY "${_dir}"
    TIMEOUT ${_list_timeout}
    OUTPUT_VARIABLE _listing
    ERROR_VARIABLE _errors
    RESULT_VARIABLE _rc)
  if(NOT _rc EQUAL 0)
    message(FATAL_ERROR "Listing the tests of ${_exe} failed (${_rc}):\n${_listing}\n${_errors}")
  endif()
  # Test lines are indented; suite lines are not.
  string(REGEX MATCHALL "(^|\n)  [^\n]+" _tests "${_listing}")
  list(LENGTH _tests _count)
  file(WRITE "${_count_file}" "${_count}")
endif()

file(READ "${_count_file}" _count)
string(STRIP "${_count}" _count)
if(_count EQUAL 0)
  return()
endif()
math(EXPR _shards "(${_count} + ${_per_process} - 1) / ${_per_process}")
math(EXPR _last "${_shards} - 1")
# A shard holds at most this many tests; each of them has the whole limit of
# a test of its own (the program itself stops a single test that runs over).
math(EXPR _most "(${_count} + ${_shards} - 1) / ${_shards}")
math(EXPR _timeout "${_most} * ${_test_limit} + 60")
foreach(_i RANGE ${_last})
  math(EXPR _n "${_i} + 1")
  set(_test "${_name}.${_n}of${_shards}")
  add_test("${_test}" "${_exe}" "--gtest_filter=${_filter}")
  set_tests_properties("${_test}" PROPERTIES
    WORKING_DIRECTORY "${_dir}"
    TIMEOUT ${_timeout}
    ENVIRONMENT "${_env};GTEST_TOTAL_SHARDS=${_shards};GTEST_SHARD_INDEX=${_i}")
endforeach()
