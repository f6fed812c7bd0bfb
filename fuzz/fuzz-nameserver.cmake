add_executable(fuzz_nameserver ${CMAKE_CURRENT_LIST_DIR}/fuzz_nameserver.cpp)
target_link_libraries(fuzz_nameserver PRIVATE tarnwick_gateway)
target_link_options(fuzz_nameserver PRIVATE -fsanitize=fuzzer)
