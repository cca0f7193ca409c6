# Run by ctest before the tests: one test per gtest suite of TEST_EXECUTABLE,
# named TEST_PREFIX.<suite>. The suite list is read again whenever the program
# is newer than it.
if(NOT EXISTS "${TEST_EXECUTABLE}")
    add_test("${TEST_PREFIX}.NOT_BUILT" "${TEST_EXECUTABLE}")
    return()
endif()
if(NOT EXISTS "${TEST_LIST}" OR "${TEST_EXECUTABLE}" IS_NEWER_THAN "${TEST_LIST}")
    execute_process(COMMAND ${TEST_LAUNCHER} "${TEST_EXECUTABLE}" --gtest_list_tests
                    WORKING_DIRECTORY "${TEST_WORKING_DIRECTORY}"
                    OUTPUT_VARIABLE listing RESULT_VARIABLE result)
    if(NOT result EQUAL 0)
        message(FATAL_ERROR "Listing the tests of ${TEST_EXECUTABLE} failed: ${result}")
    endif()
    set(content "")
    string(REPLACE "\n" ";" lines "${listing}")
    foreach(line IN LISTS lines)
        # Suite lines start in the first column and end in a dot (then maybe a comment).
        if(line MATCHES "^([^ #][^ ]*)\\.( |$)")
            set(suite "${CMAKE_MATCH_1}")
            string(APPEND content
                   "add_test([==[${TEST_PREFIX}.${suite}]==] ${TEST_LAUNCHER} [==[${TEST_EXECUTABLE}]==] "
                   "[==[--gtest_filter=${suite}.*]==])\n"
                   "set_tests_properties([==[${TEST_PREFIX}.${suite}]==] PROPERTIES "
                   "WORKING_DIRECTORY [==[${TEST_WORKING_DIRECTORY}]==])\n")
        endif()
    endforeach()
    file(WRITE "${TEST_LIST}" "${content}")
endif()
include("${TEST_LIST}")
