add_executable(fuzz_quixparser ${CMAKE_CURRENT_LIST_DIR}/fuzz_quixparser.cpp)
target_include_directories(fuzz_quixparser PRIVATE ${PROJECT_SOURCE_DIR}/tests/support)
target_link_libraries(fuzz_quixparser PRIVATE tarnwick_device)
target_link_options(fuzz_quixparser PRIVATE -fsanitize=fuzzer)
