target_link_libraries(vn_audio_tests PRIVATE vn_audio)

# The fake ASIO driver module, and the JACK module with a JACK client of the
# test's own to listen to it.
add_subdirectory(${CMAKE_CURRENT_SOURCE_DIR}/fixtures/asio ${CMAKE_BINARY_DIR}/tests/fixtures/asio)
add_dependencies(vn_audio_tests vn_test_asio vantle_asio_jack)
target_include_directories(vn_audio_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/fixtures/asio
                                                  ${CMAKE_SOURCE_DIR}/audio/asio_jack)
target_link_libraries(vn_audio_tests PRIVATE PkgConfig::JACK)
target_compile_definitions(vn_audio_tests PRIVATE
    VN_TEST_ASIO_MODULE="$<TARGET_FILE:vn_test_asio>"
    VN_ASIO_JACK_MODULE="$<TARGET_FILE:vantle_asio_jack>")
