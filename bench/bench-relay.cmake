# Needs the worker's test fixture, which is built with the tests.
if(TARGET tarnwick_testsupport_worker)
  add_executable(bench_relay ${CMAKE_CURRENT_LIST_DIR}/bench_relay.cpp)
  target_link_libraries(bench_relay PRIVATE tarnwick_testsupport_worker)
endif()
