# The eight Bitstream Vera fonts of the form come from the system's font
# package (ttf-bitstream-vera); they are copied into the build tree and
# compiled into the program under :/tarnwickresources/fonts/.
set(TARNWICK_VERA_DIR /usr/share/fonts/truetype/ttf-bitstream-vera
    CACHE PATH "Folder that holds the Bitstream Vera font files")

set(TARNWICK_FONT_FILES
  Vera.ttf VeraBd.ttf VeraBI.ttf VeraIt.ttf
  VeraMono.ttf VeraMoBd.ttf VeraMoBI.ttf VeraMoIt.ttf)

# Adds the font resources to target. On a static library they travel with the
# library to whatever links it, so the executable carries them as well.
function(tarnwick_add_font_resources target)
  set(root ${CMAKE_CURRENT_BINARY_DIR}/resources)
  set(files)
  foreach(font ${TARNWICK_FONT_FILES})
    set(source ${TARNWICK_VERA_DIR}/${font})
    if(NOT EXISTS ${source})
      message(FATAL_ERROR "Missing font ${source}: install the Debian package ttf-bitstream-vera "
                          "(scripts/setup) or set TARNWICK_VERA_DIR")
    endif()
    configure_file(${source} ${root}/tarnwickresources/fonts/${font} COPYONLY)
    list(APPEND files ${root}/tarnwickresources/fonts/${font})
  endforeach()
  qt_add_resources(${target} tarnwick_fonts PREFIX / BASE ${root} FILES ${files})
endfunction()
