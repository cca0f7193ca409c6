# Expected outputs kept as files.
target_compile_definitions(vn_formats_tests PRIVATE GOLDEN_FOLDER="${CMAKE_CURRENT_SOURCE_DIR}/formats/golden/")
