# The emulated access point on a pseudo-terminal, and a program to run it by hand.
add_library(tarnwick_testsupport_accesspoint STATIC
  ${CMAKE_CURRENT_LIST_DIR}/accesspoint.cpp
  ${CMAKE_CURRENT_LIST_DIR}/accesspoint.h
)
target_include_directories(tarnwick_testsupport_accesspoint PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(tarnwick_testsupport_accesspoint PUBLIC tarnwick_common Qt6::Core)
find_package(Threads REQUIRED)
target_link_libraries(tarnwick_testsupport_accesspoint PUBLIC Threads::Threads)

add_executable(tarnwick-accesspoint ${CMAKE_CURRENT_LIST_DIR}/accesspoint_main.cpp)
target_link_libraries(tarnwick-accesspoint PRIVATE tarnwick_testsupport_accesspoint)
