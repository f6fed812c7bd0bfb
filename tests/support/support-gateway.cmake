# The loopback gateway and name server.
add_library(tarnwick_testsupport_gateway STATIC
  ${CMAKE_CURRENT_LIST_DIR}/fakegateway.cpp
  ${CMAKE_CURRENT_LIST_DIR}/fakegateway.h
  ${CMAKE_CURRENT_LIST_DIR}/fakenameserver.cpp
  ${CMAKE_CURRENT_LIST_DIR}/fakenameserver.h
  ${CMAKE_CURRENT_LIST_DIR}/loopbackpeer.h
)
target_include_directories(tarnwick_testsupport_gateway PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(tarnwick_testsupport_gateway PUBLIC tarnwick_common Qt6::Core Qt6::Network)
