# Lists one test program's tests as ctest would before running them
# (gtest_discover_tests in PRE_TEST mode), so that the lists of several
# programs can be made at once instead of one after another:
#   cmake -DINCLUDE_FILE=<build>/tests/<name>[1]_include.cmake -P list_gtest_tests.cmake
# The include file adds the tests it lists; here only the list is wanted.
unset(CMAKE_SCRIPT_MODE_FILE)
function(add_test)
endfunction()
function(set_tests_properties)
endfunction()
include(${INCLUDE_FILE})
