# Start-up, memory and idle CPU of the tarnwick program itself, run as a child.
if(TARGET tarnwick AND TARGET tarnwick_testsupport_gateway)
  add_executable(bench_app ${CMAKE_CURRENT_LIST_DIR}/bench_app.cpp)
  target_link_libraries(bench_app PRIVATE tarnwick_testsupport_accesspoint tarnwick_testsupport_gateway)
  target_compile_definitions(bench_app PRIVATE
    TARNWICK_BINARY="$<TARGET_FILE:tarnwick>"
    TARNWICK_OPENED_LINE="Quix device started")
  add_dependencies(bench_app tarnwick)
endif()
