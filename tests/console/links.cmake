target_link_libraries(vn_console_tests PRIVATE vn_console)
# The end-to-end tests run the program itself.
add_dependencies(vn_console_tests vantle_cmd)
target_compile_definitions(vn_console_tests PRIVATE VANTLE_CMD="$<TARGET_FILE:vantle_cmd>")
