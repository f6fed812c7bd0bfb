add_executable(fuzz_sembrafile ${CMAKE_CURRENT_LIST_DIR}/fuzz_sembrafile.cpp)
target_link_libraries(fuzz_sembrafile PRIVATE tarnwick_worker)
target_link_options(fuzz_sembrafile PRIVATE -fsanitize=fuzzer)
