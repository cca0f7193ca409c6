target_sources(vn_program_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR}/../fixtures/gui/vn_qt_app.cpp)
# The whole interactive program: the shell with every view library, as vantle_gui links it.
target_include_directories(vn_program_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR}/../fixtures/gui
                                                        ${CMAKE_CURRENT_LIST_DIR}/../shell)
target_link_libraries(vn_program_tests PRIVATE vn_shell vn_machineviews vn_editors)
# The program plays the demo song with the build folder's socket and Gear machines.
get_property(vn_gear_machines GLOBAL PROPERTY VN_GEAR_MACHINES)
add_dependencies(vn_program_tests vantle_socket_Buzz ${vn_gear_machines})
target_compile_definitions(vn_program_tests PRIVATE VN_BUILD_FOLDER="${CMAKE_BINARY_DIR}/"
                                                    VN_SHIPPED_CONFIG="${CMAKE_SOURCE_DIR}/shell/Vantle_config.xml")
