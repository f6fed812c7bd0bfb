# Recording and voice-file formats, and the built-in prompts.
target_sources(tarnwick_worker PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/dvrecfile.cpp ${CMAKE_CURRENT_LIST_DIR}/dvrecfile.h
  ${CMAKE_CURRENT_LIST_DIR}/sembrafile.cpp ${CMAKE_CURRENT_LIST_DIR}/sembrafile.h)

include(${PROJECT_SOURCE_DIR}/tarnwickresources/prompts.cmake)
tarnwick_add_prompt_resources(tarnwick_worker)
