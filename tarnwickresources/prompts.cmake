# The built-in voice prompts are made at build time by a small program of our
# own (tarnwick-makeprompts) and compiled into the program under
# :/tarnwickresources/dvfiles/. Only voice files of the maker's format go
# there: a recording would be found first and played by the other player.
include_guard(GLOBAL)

set(TARNWICK_PROMPT_NAMES
  ruxa-id alreadylinked gatewayunknown alreadyunlinked
  remotesystemlinked remotesystemlinkedro remotesystemunlinked
  reflectorunavailable remotesystembusy)

add_executable(tarnwick-makeprompts ${CMAKE_CURRENT_LIST_DIR}/makeprompts.cpp
                                    ${CMAKE_CURRENT_LIST_DIR}/prompttable.h)
target_include_directories(tarnwick-makeprompts PRIVATE ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(tarnwick-makeprompts PRIVATE tarnwick_common tarnwick_device tarnwick_gateway)

# The prompt table, for code that names the prompts (tests among them).
add_library(tarnwick_prompttable INTERFACE)
target_include_directories(tarnwick_prompttable INTERFACE ${CMAKE_CURRENT_LIST_DIR})

# Adds the prompt resources to target; call it once, in the folder of target.
function(tarnwick_add_prompt_resources target)
  set(root ${CMAKE_CURRENT_BINARY_DIR}/prompts)
  set(folder ${root}/tarnwickresources/dvfiles)
  set(files)
  foreach(name ${TARNWICK_PROMPT_NAMES})
    list(APPEND files ${folder}/${name}.sembra)
  endforeach()
  add_custom_command(OUTPUT ${files}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${folder}
    COMMAND tarnwick-makeprompts ${folder}
    DEPENDS tarnwick-makeprompts
    COMMENT "Making the built-in voice prompts"
    VERBATIM)
  add_custom_target(tarnwick_prompt_files DEPENDS ${files})
  add_dependencies(${target} tarnwick_prompt_files)
  qt_add_resources(${target} tarnwick_prompts PREFIX / BASE ${root} FILES ${files})
endfunction()
