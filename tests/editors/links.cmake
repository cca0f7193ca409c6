target_sources(vn_editors_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR}/../fixtures/gui/vn_qt_app.cpp)
target_include_directories(vn_editors_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR}/../fixtures/gui)
target_link_libraries(vn_editors_tests PRIVATE vn_editors)
