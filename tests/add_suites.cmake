# Read by ctest (a test include file): one ctest test per gtest suite of the test binary, so a run
# starts the binary once per suite rather than once per test. The sanitizer build spends about a
# CPU second starting the binary, which on a two-core machine was half of the C++ tests' time.
# Expects CORVANE_TEST_BINARY and CORVANE_TEST_WORKDIR.
if(NOT EXISTS "${CORVANE_TEST_BINARY}")
    add_test(corvane_tests_NOT_BUILT "${CORVANE_TEST_BINARY}")
    return()
endif()
execute_process(COMMAND "${CORVANE_TEST_BINARY}" --gtest_list_tests
    OUTPUT_VARIABLE listing RESULT_VARIABLE listed TIMEOUT 60)
if(NOT listed EQUAL 0)
    # A test that fails the same way, so the run says why instead of finding no tests.
    add_test(corvane_tests_LISTING "${CORVANE_TEST_BINARY}" --gtest_list_tests)
    return()
endif()

string(REPLACE ";" "\\;" listing "${listing}")
string(REPLACE "\n" ";" lines "${listing}")
set(suite "")
set(count 0)
macro(add_suite)
    if(NOT suite STREQUAL "" AND count GREATER 0)
        add_test("${suite}" "${CORVANE_TEST_BINARY}" "--gtest_filter=${suite}.*")
        # Each test of the suite keeps the two minutes it had as a test of its own.
        math(EXPR limit "${count} * 120")
        set_tests_properties("${suite}" PROPERTIES WORKING_DIRECTORY "${CORVANE_TEST_WORKDIR}"
            TIMEOUT ${limit})
    endif()
endmacro()
foreach(line IN LISTS lines)
    if(line MATCHES "^  ([^ #]+)")
        math(EXPR count "${count} + 1")
    elseif(line MATCHES "^([^ #]+)\\.")
        add_suite()
        set(suite "${CMAKE_MATCH_1}")
        set(count 0)
    endif()
endforeach()
add_suite()
