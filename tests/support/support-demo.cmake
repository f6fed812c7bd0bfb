# The demo's loopback name server and gateway (scripts/demo).
add_executable(tarnwick-demopeers ${CMAKE_CURRENT_LIST_DIR}/demopeers_main.cpp)
target_link_libraries(tarnwick-demopeers PRIVATE tarnwick_testsupport_gateway)
