# Needs the worker's test fixture, which is built with the tests.
if(TARGET tarnwick_testsupport_worker)
  add_executable(bench_playback ${CMAKE_CURRENT_LIST_DIR}/bench_playback.cpp)
  target_link_libraries(bench_playback PRIVATE tarnwick_testsupport_worker)
endif()
