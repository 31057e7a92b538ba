# The hardening flags Debian builds its packages with (dpkg-buildflags, all
# hardening features: fortified functions, stack protector, relro and
# immediate binding, PIE as the compiler's default), for the programs that
# are installed and the libraries of this project they are made of; the
# build type keeps its own optimisation and debug flags. Fortified
# functions need optimisation, so a Debug build goes without them.
# kiv_harden(TARGET...) is called once every target exists.
option(KIV_HARDENING_FLAGS "Build the installed programs with the hardening flags of dpkg-buildflags" ON)
find_program(KIV_DPKG_BUILDFLAGS dpkg-buildflags)

function(kiv_harden)
  if(NOT KIV_HARDENING_FLAGS OR NOT KIV_DPKG_BUILDFLAGS)
    return()
  endif()
  foreach(kind CPPFLAGS CXXFLAGS LDFLAGS)
    execute_process(COMMAND ${CMAKE_COMMAND} -E env DEB_BUILD_MAINT_OPTIONS=hardening=+all
                            ${KIV_DPKG_BUILDFLAGS} --get ${kind}
                    OUTPUT_VARIABLE flags OUTPUT_STRIP_TRAILING_WHITESPACE)
    separate_arguments(flags UNIX_COMMAND "${flags}")
    list(FILTER flags EXCLUDE REGEX "^(-g|-O[0-9s]?|-ffile-prefix-map=.*|-fdebug-prefix-map=.*)$")
    set(${kind} ${flags})
  endforeach()
  # The programs and, through their links, every library of ours in them.
  set(pending ${ARGN})
  set(done)
  while(pending)
    list(POP_FRONT pending target)
    if(target IN_LIST done OR NOT TARGET ${target})
      continue()
    endif()
    get_target_property(imported ${target} IMPORTED)
    if(imported)
      continue()
    endif()
    list(APPEND done ${target})
    get_target_property(kind ${target} TYPE)
    if(kind STREQUAL "INTERFACE_LIBRARY")
      continue()
    endif()
    foreach(flag IN LISTS CPPFLAGS)
      target_compile_options(${target} PRIVATE $<$<NOT:$<CONFIG:Debug>>:${flag}>)
    endforeach()
    target_compile_options(${target} PRIVATE ${CXXFLAGS})
    if(kind STREQUAL "EXECUTABLE")
      target_link_options(${target} PRIVATE ${LDFLAGS})
    endif()
    get_target_property(links ${target} LINK_LIBRARIES)
    if(links)
      list(APPEND pending ${links})
    endif()
  endwhile()
  message(STATUS "Hardening flags for ${ARGN} and their libraries: ${CPPFLAGS} ${CXXFLAGS} ${LDFLAGS}")
endfunction()
