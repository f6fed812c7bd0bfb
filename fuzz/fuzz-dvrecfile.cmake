add_executable(fuzz_dvrecfile ${CMAKE_CURRENT_LIST_DIR}/fuzz_dvrecfile.cpp)
target_link_libraries(fuzz_dvrecfile PRIVATE tarnwick_worker)
target_link_options(fuzz_dvrecfile PRIVATE -fsanitize=fuzzer)
