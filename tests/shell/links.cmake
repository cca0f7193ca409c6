target_sources(vn_shell_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR}/../fixtures/gui/vn_qt_app.cpp)
target_include_directories(vn_shell_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR}/../fixtures/gui)
target_link_libraries(vn_shell_tests PRIVATE vn_shell)
# Test helpers with signals or slots (scheme handlers for QDesktopServices).
set_target_properties(vn_shell_tests PROPERTIES AUTOMOC ON)
