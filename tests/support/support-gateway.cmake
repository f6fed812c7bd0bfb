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

# Slow or silent host lookups and stalled connects; linked as objects so that
# its getaddrinfo and connect stand in front of the C library's.
add_library(tarnwick_testsupport_netstall OBJECT
  ${CMAKE_CURRENT_LIST_DIR}/netstall.cpp
  ${CMAKE_CURRENT_LIST_DIR}/netstall.h
)
target_include_directories(tarnwick_testsupport_netstall PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(tarnwick_testsupport_netstall PUBLIC Qt6::Core Qt6::Network ${CMAKE_DL_LIBS})
