target_sources(vn_editors_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR}/../fixtures/gui/vn_qt_app.cpp)
# The program reset and synthetic input of the GUI tests.
target_include_directories(vn_editors_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR}/../fixtures/gui
                                                         ${CMAKE_CURRENT_LIST_DIR}/../shell)
target_link_libraries(vn_editors_tests PRIVATE vn_editors)
