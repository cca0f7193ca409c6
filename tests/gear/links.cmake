# The Gear tests load the Gear machines through the real socket plug-in of the
# build folder, and render the demo song with them through the engine.
target_link_libraries(vn_gear_tests PRIVATE vn_sdk vn_gear_dsp)
get_property(vn_gear_machines GLOBAL PROPERTY VN_GEAR_MACHINES)
add_dependencies(vn_gear_tests vantle_socket_Buzz ${vn_gear_machines})
target_compile_definitions(vn_gear_tests PRIVATE VN_BUILD_FOLDER="${CMAKE_BINARY_DIR}/"
                                                   VN_SOURCE_FOLDER="${CMAKE_SOURCE_DIR}/")
