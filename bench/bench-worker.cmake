# Needs the worker's test fixture, which is built with the tests.
if(TARGET tarnwick_testsupport_worker)
  add_executable(bench_worker ${CMAKE_CURRENT_LIST_DIR}/bench_worker.cpp)
  target_link_libraries(bench_worker PRIVATE tarnwick_testsupport_worker)
endif()
