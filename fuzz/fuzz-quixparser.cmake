add_executable(fuzz_quixparser ${CMAKE_CURRENT_LIST_DIR}/fuzz_quixparser.cpp)
target_link_libraries(fuzz_quixparser PRIVATE tarnwick_device)
target_link_options(fuzz_quixparser PRIVATE -fsanitize=fuzzer)
