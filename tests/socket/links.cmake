# The socket tests drive the socket's parts in-process (vn_socket_core), load the
# real plug-in from the build folder and the test machines from tests/machines.
target_link_libraries(vn_socket_tests PRIVATE vn_socket_core dsplib)
target_include_directories(vn_socket_tests PRIVATE ${CMAKE_SOURCE_DIR}/tests/fixtures/machines)
get_property(vn_test_machines GLOBAL PROPERTY VN_TEST_MACHINES)
add_dependencies(vn_socket_tests vantle_socket_Buzz ${vn_test_machines})
target_compile_definitions(vn_socket_tests PRIVATE
    VN_TEST_MACHINES_DIR="${CMAKE_BINARY_DIR}/tests/machines/"
    VN_BUILD_FOLDER="${CMAKE_BINARY_DIR}/")

# The plug-in shows nothing but its fifteen exports.
add_test(NAME vn_socket.OnlyTheFifteenExportsAreVisible
    COMMAND ${CMAKE_COMMAND} -DLIBRARY=$<TARGET_FILE:vantle_socket_Buzz>
            -P ${CMAKE_CURRENT_LIST_DIR}/check_exports.cmake)
