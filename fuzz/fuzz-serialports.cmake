add_executable(fuzz_serialports ${CMAKE_CURRENT_LIST_DIR}/fuzz_serialports.cpp)
target_link_libraries(fuzz_serialports PRIVATE tarnwick_device)
target_link_options(fuzz_serialports PRIVATE -fsanitize=fuzzer)
