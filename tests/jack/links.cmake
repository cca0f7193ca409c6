# The JACK module with a JACK client of the test's own to listen to it, against
# jackd servers the tests start. JACK keeps its server registry and shared
# memory machine-wide, so these tests run one at a time.
target_link_libraries(vn_jack_tests PRIVATE vn_audio PkgConfig::JACK)
add_dependencies(vn_jack_tests vantle_asio_jack)
target_include_directories(vn_jack_tests PRIVATE ${CMAKE_SOURCE_DIR}/audio/asio_jack)
target_compile_definitions(vn_jack_tests PRIVATE VN_ASIO_JACK_MODULE="$<TARGET_FILE:vantle_asio_jack>")
# The test's own jack_set_process_callback and sigaltstack come before libjack's and libc's.
set_target_properties(vn_jack_tests PROPERTIES ENABLE_EXPORTS ON)
set(VANTLE_TEST_RESOURCE_LOCK jackd)
