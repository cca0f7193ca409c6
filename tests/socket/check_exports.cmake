# Fails unless the dynamic symbols that LIBRARY defines are exactly the socket's
# fifteen exports.
execute_process(COMMAND nm -D --defined-only ${LIBRARY}
    OUTPUT_VARIABLE symbols RESULT_VARIABLE result)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "nm failed on ${LIBRARY}")
endif()
string(REGEX MATCHALL "[^\n]+" lines "${symbols}")
set(names "")
foreach(line IN LISTS lines)
    string(REGEX REPLACE "^.* " "" name "${line}")
    string(REGEX REPLACE "@.*$" "" name "${name}")
    list(APPEND names ${name})
endforeach()
list(SORT names)
set(expected create customCommand describeParam destroy getOutput getParam init init2 ping save
    setInput setNumVoices setParam setTime_after setTime_before)
list(SORT expected)
if(NOT names STREQUAL expected)
    message(FATAL_ERROR "visible symbols: ${names}\nexpected: ${expected}")
endif()
message(STATUS "exports: ${names}")
