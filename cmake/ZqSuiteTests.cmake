# Script run after a test executable links (cmake -P): lists its tests and writes the CTest
# entries for them, one entry per test suite, so CTest starts one process per suite instead of
# one per test. Starting a sanitized test executable costs about 0.3 s of a core; with per-test
# entries that start-up was most of the test time of the small libraries.
#
# Suites named in ISOLATED keep one entry (and one process) per test: their tests need a process
# of their own, or are long enough that running them side by side matters. "*" names every suite.
#
# Input: ARGUMENTS_FILE, written when the build is configured, which sets TEST_EXECUTABLE,
# TEST_WORKING_DIR, TEST_FILE (written here), TEST_LABEL, TEST_ENVIRONMENT (a list), ISOLATED (a
# list of suite names) and TEST_TIMEOUT (seconds, for the listing).

cmake_minimum_required(VERSION 3.20)
include("${ARGUMENTS_FILE}")

execute_process(
  COMMAND "${TEST_EXECUTABLE}" --gtest_list_tests
  WORKING_DIRECTORY "${TEST_WORKING_DIR}"
  TIMEOUT ${TEST_TIMEOUT}
  OUTPUT_VARIABLE listing
  ERROR_VARIABLE listing_errors
  RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  file(REMOVE "${TEST_FILE}")
  message(FATAL_ERROR "Listing the tests of ${TEST_EXECUTABLE} failed (${result}):\n"
                      "${listing}\n${listing_errors}")
endif()

# One CTest name is one argument of add_test: brackets keep any character the name holds.
function(zq_quote out text)
  set(${out} "[==[${text}]==]" PARENT_SCOPE)
endfunction()

set(script "")
set(suite "")
set(suites "")
string(REPLACE "\n" ";" lines "${listing}")
foreach(line IN LISTS lines)
  # Typed and value-parameterised tests carry a "  # TypeParam = …" comment after their name.
  string(REGEX REPLACE " *#.*$" "" line "${line}")
  if(line STREQUAL "")
    continue()
  endif()
  if(line MATCHES "^[^ ]")
    string(REGEX REPLACE "\\.$" "" suite "${line}")
    list(APPEND suites "${suite}")
    set(isolated_${suite} OFF)
    # A value-parameterised suite is listed as "<instantiation>/<suite>": it is named either way.
    string(REGEX REPLACE "^.*/" "" suite_name "${suite}")
    if(suite IN_LIST ISOLATED OR suite_name IN_LIST ISOLATED OR "*" IN_LIST ISOLATED)
      set(isolated_${suite} ON)
    endif()
  elseif(isolated_${suite})
    string(STRIP "${line}" test)
    list(APPEND tests_${suite} "${test}")
  endif()
endforeach()

set(names "")
foreach(suite IN LISTS suites)
  if(isolated_${suite})
    foreach(test IN LISTS tests_${suite})
      list(APPEND names "${suite}.${test}")
      list(APPEND filters "${suite}.${test}")
    endforeach()
  else()
    list(APPEND names "${suite}")
    list(APPEND filters "${suite}.*")
  endif()
endforeach()

list(LENGTH names count)
if(count GREATER 0)
  math(EXPR last "${count} - 1")
  foreach(index RANGE ${last})
    list(GET names ${index} name)
    list(GET filters ${index} filter)
    zq_quote(quoted_name "${name}")
    zq_quote(quoted_filter "--gtest_filter=${filter}")
    zq_quote(quoted_executable "${TEST_EXECUTABLE}")
    zq_quote(quoted_dir "${TEST_WORKING_DIR}")
    zq_quote(quoted_environment "${TEST_ENVIRONMENT}")
    string(APPEND script
      "add_test(${quoted_name} ${quoted_executable} ${quoted_filter})\n"
      "set_tests_properties(${quoted_name} PROPERTIES WORKING_DIRECTORY ${quoted_dir} "
      "LABELS ${TEST_LABEL}")
    # A single test that skipped itself reads as skipped. CTest's skip pattern wins over a failed
    # exit, so a suite, which can hold a skipped and a failed test at once, gets none.
    if(NOT filter MATCHES "\\*$")
      string(APPEND script
        " SKIP_REGULAR_EXPRESSION [==[\\[  PASSED  \\] 0 tests\\.[^[]*\\[  SKIPPED \\]]==]")
    endif()
    if(TEST_ENVIRONMENT)
      string(APPEND script " ENVIRONMENT ${quoted_environment}")
    endif()
    string(APPEND script ")\n")
  endforeach()
endif()

file(WRITE "${TEST_FILE}" "${script}")
