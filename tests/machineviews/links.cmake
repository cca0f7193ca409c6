target_sources(vn_machineviews_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR}/../fixtures/gui/vn_qt_app.cpp)
target_include_directories(vn_machineviews_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR}/../fixtures/gui)
target_link_libraries(vn_machineviews_tests PRIVATE vn_machineviews)
