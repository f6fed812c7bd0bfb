add_executable(fuzz_gateway ${CMAKE_CURRENT_LIST_DIR}/fuzz_gateway.cpp)
target_link_libraries(fuzz_gateway PRIVATE tarnwick_gateway)
target_link_options(fuzz_gateway PRIVATE -fsanitize=fuzzer)
# The tests' access class, shared with the tests.
target_include_directories(fuzz_gateway PRIVATE ${CMAKE_SOURCE_DIR}/tests/gateway)
