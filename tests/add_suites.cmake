# Read by ctest (a test include file): the gtest suites of the test binary in batches of
# consecutive suites, one ctest test (and one start of the binary) per batch. A start of the
# sanitizer build costs about 0.4 CPU s before its first test: loading ~200 libraries, registering
# the guarded globals, and at exit the leak check scanning the 210 MB data section (mostly the
# undefined-behaviour checks' records); over one start per suite (~600) that was a third of the
# C++ tests' CPU. The batches follow the
# binary's own listing, so each holds the same suites on every run and machine; a failure shows in
# the batch's output under its suite and test name, and `ctest -L Suite` runs the batch holding
# that suite. The update record is installed once per process and never taken back, so the suites
# of a test source that installs or looks for it (`updater_shared`) each run in a start of their
# own, as they always did: after another suite's record they would skip or fail. Expects
# CORVANE_TEST_BINARY, CORVANE_TEST_WORKDIR and CORVANE_TEST_SOURCES; CORVANE_SUITES_PER_START
# (default 16) sets the batch size, 1 starts the binary once per suite.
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
if(NOT DEFINED CORVANE_SUITES_PER_START)
    set(CORVANE_SUITES_PER_START 16)
endif()

# The suites that need a process of their own, read from the sources at each run, so a suite
# added to such a source is never batched.
set(alone "")
foreach(source IN LISTS CORVANE_TEST_SOURCES)
    file(STRINGS "${source}" marks REGEX "updater_shared\\(")
    if(marks)
        file(STRINGS "${source}" definitions REGEX "^(TEST|TEST_F|TEST_P|TYPED_TEST|TYPED_TEST_P)\\(")
        foreach(definition IN LISTS definitions)
            if(definition MATCHES "^[A-Z_]+\\(([A-Za-z0-9_]+)")
                list(APPEND alone "${CMAKE_MATCH_1}")
            endif()
        endforeach()
    endif()
endforeach()

string(REPLACE ";" "\\;" listing "${listing}")
string(REPLACE "\n" ";" lines "${listing}")
# The suites in listing order, each with its number of tests.
set(suites "")
set(suite "")
foreach(line IN LISTS lines)
    if(line MATCHES "^  ([^ #]+)")
        math(EXPR count_${suite} "${count_${suite}} + 1")
    elseif(line MATCHES "^([^ #]+)\\.")
        set(suite "${CMAKE_MATCH_1}")
        list(APPEND suites "${suite}")
        set(count_${suite} 0)
    endif()
endforeach()

set(batch "")
set(filter "")
set(tests 0)
macro(add_batch)
    if(tests GREATER 0)
        list(GET batch 0 first)
        list(GET batch -1 last)
        if(first STREQUAL last)
            set(name "${first}")
        else()
            set(name "${first}..${last}")
        endif()
        add_test("${name}" "${CORVANE_TEST_BINARY}" "--gtest_filter=${filter}")
        # Each test of the batch keeps the two minutes it had as a test of its own.
        math(EXPR limit "${tests} * 120")
        set_tests_properties("${name}" PROPERTIES WORKING_DIRECTORY "${CORVANE_TEST_WORKDIR}"
            TIMEOUT ${limit} LABELS "${batch}")
    endif()
    set(batch "")
    set(filter "")
    set(tests 0)
endmacro()
foreach(suite IN LISTS suites)
    # A parameterised suite is listed as "Prefix/Suite".
    string(REGEX REPLACE "^.*/" "" defined "${suite}")
    list(FIND alone "${defined}" alone_at)
    if(count_${suite} GREATER 0 AND alone_at GREATER -1)
        add_batch()
        list(APPEND batch "${suite}")
        set(filter "${suite}.*")
        set(tests ${count_${suite}})
        add_batch()
    elseif(count_${suite} GREATER 0)
        list(APPEND batch "${suite}")
        if(filter STREQUAL "")
            set(filter "${suite}.*")
        else()
            string(APPEND filter ":${suite}.*")
        endif()
        math(EXPR tests "${tests} + ${count_${suite}}")
        list(LENGTH batch size)
        if(size GREATER_EQUAL CORVANE_SUITES_PER_START)
            add_batch()
        endif()
    endif()
endforeach()
add_batch()
