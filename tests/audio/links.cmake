target_link_libraries(vn_audio_tests PRIVATE vn_audio)

# The fake ASIO driver module.
add_subdirectory(${CMAKE_CURRENT_SOURCE_DIR}/fixtures/asio ${CMAKE_BINARY_DIR}/tests/fixtures/asio)
add_dependencies(vn_audio_tests vn_test_asio)
target_include_directories(vn_audio_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/fixtures/asio)
target_compile_definitions(vn_audio_tests PRIVATE VN_TEST_ASIO_MODULE="$<TARGET_FILE:vn_test_asio>")
