# Debian's hardening flags for everything built here, as dpkg-buildflags
# gives them with every hardening feature on: fortified functions, the stack
# protector, format checks, a read-only relocation table bound at start
# (relro, bindnow) and position-independent programs. The build type keeps
# its own optimisation and debug flags. Not for Debug builds (fortify needs
# optimisation), the sanitizers or the fuzz targets, which bring their own
# instrumentation.
option(VERNAM_HARDENING "Build with the distribution's hardening flags" ON)
if(NOT VERNAM_HARDENING OR WIN32 OR VERNAM_SANITIZE OR VERNAM_FUZZ
   OR CMAKE_BUILD_TYPE STREQUAL "Debug")
  return()
endif()

find_program(VERNAM_DPKG_BUILDFLAGS dpkg-buildflags)
if(VERNAM_DPKG_BUILDFLAGS)
  set(hardening_compile_flags)
  set(hardening_link_flags)
  foreach(kind CPPFLAGS CXXFLAGS LDFLAGS)
    execute_process(
      COMMAND ${CMAKE_COMMAND} -E env DEB_BUILD_MAINT_OPTIONS=hardening=+all
              ${VERNAM_DPKG_BUILDFLAGS} --get ${kind}
      OUTPUT_VARIABLE flags OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
    separate_arguments(flags UNIX_COMMAND "${flags}")
    list(FILTER flags EXCLUDE REGEX "^-O|^-g$|^-ffile-prefix-map=")
    if(kind STREQUAL "LDFLAGS")
      list(APPEND hardening_link_flags ${flags})
    else()
      list(APPEND hardening_compile_flags ${flags})
    endif()
  endforeach()
else()
  # What dpkg-buildflags gives on Debian 12 with hardening=+all.
  set(hardening_compile_flags -Wdate-time -D_FORTIFY_SOURCE=2 -fstack-protector-strong -Wformat
                              -Werror=format-security)
  set(hardening_link_flags -Wl,-z,relro -Wl,-z,now)
endif()
add_compile_options(${hardening_compile_flags})
add_link_options(${hardening_link_flags})
message(STATUS "Hardening flags: ${hardening_compile_flags} ${hardening_link_flags} (and PIE)")

include(CheckPIESupported)
check_pie_supported()
set(CMAKE_POSITION_INDEPENDENT_CODE ON)
