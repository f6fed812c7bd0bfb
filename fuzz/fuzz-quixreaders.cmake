add_executable(fuzz_quixreaders ${CMAKE_CURRENT_LIST_DIR}/fuzz_quixreaders.cpp)
target_link_libraries(fuzz_quixreaders PRIVATE tarnwick_device)
target_link_options(fuzz_quixreaders PRIVATE -fsanitize=fuzzer)
