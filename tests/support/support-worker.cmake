# The stand-in owner of the worker and the fixture that starts the worker
# against the emulated access point and the loopback name server.
if(TARGET tarnwick_worker)
  add_library(tarnwick_testsupport_worker STATIC
    ${CMAKE_CURRENT_LIST_DIR}/testowner.cpp
    ${CMAKE_CURRENT_LIST_DIR}/testowner.h
  )
  target_include_directories(tarnwick_testsupport_worker PUBLIC ${CMAKE_CURRENT_LIST_DIR})
  target_link_libraries(tarnwick_testsupport_worker PUBLIC
    tarnwick_worker tarnwick_testsupport_accesspoint tarnwick_testsupport_gateway
    tarnwick_testsupport_core Qt6::Test)
endif()
