# Recording and voice-file formats and the built-in prompts, in a library of
# their own for now; it needs nothing of the worker object.
set(TARNWICK_PLAYBACK_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/dvrecfile.cpp ${CMAKE_CURRENT_LIST_DIR}/dvrecfile.h
  ${CMAKE_CURRENT_LIST_DIR}/sembrafile.cpp ${CMAKE_CURRENT_LIST_DIR}/sembrafile.h)

add_library(tarnwick_playback STATIC ${TARNWICK_PLAYBACK_SOURCES})
target_include_directories(tarnwick_playback PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(tarnwick_playback PUBLIC tarnwick_common tarnwick_gateway Qt6::Core)

include(${PROJECT_SOURCE_DIR}/tarnwickresources/prompts.cmake)
tarnwick_add_prompt_resources(tarnwick_playback)
