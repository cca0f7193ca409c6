target_sources(vn_editors_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR}/../fixtures/gui/vn_qt_app.cpp)
# The program reset and synthetic input of the GUI tests.
target_include_directories(vn_editors_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR}/../fixtures/gui
                                                         ${CMAKE_CURRENT_LIST_DIR}/../shell)
target_link_libraries(vn_editors_tests PRIVATE vn_editors)
# The pattern editor's picture shows the demo song's bass, loaded through the
# real socket plug-in from the build folder's Gear machines.
get_property(vn_gear_machines GLOBAL PROPERTY VN_GEAR_MACHINES)
add_dependencies(vn_editors_tests vantle_socket_Buzz ${vn_gear_machines})
target_compile_definitions(vn_editors_tests PRIVATE VN_BUILD_FOLDER="${CMAKE_BINARY_DIR}/")
