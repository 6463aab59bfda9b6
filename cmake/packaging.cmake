# Installation of both programs with their manual pages, and the Debian
# package built from it by `cpack -G DEB` in a build folder. For Windows: the
# two programs, a short README and the licences in one folder, and a ZIP of it
# by cpack. The `uninstall` target removes an installation again.
set(CPACK_PACKAGE_NAME "vernam")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Vernam file tools")
set(CPACK_STRIP_FILES ON)

if(WIN32)
  include(${CMAKE_CURRENT_LIST_DIR}/windows_licences.cmake)
  install(TARGETS encrypter decrypter RUNTIME DESTINATION .)
  install(FILES ${PROJECT_SOURCE_DIR}/packaging/README-windows.txt DESTINATION . RENAME README.txt)
  install(DIRECTORY ${CMAKE_BINARY_DIR}/zip-licences/ DESTINATION .)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_SYSTEM_NAME win64)
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
  include(CPack)
  return()
endif()

include(GNUInstallDirs)

# The manual pages and the changelog compressed as Debian's policy asks:
# gzip -9, without name and time stamp, so that a build repeats byte for byte.
set(compressed)
configure_file(${PROJECT_SOURCE_DIR}/packaging/changelog.in ${CMAKE_BINARY_DIR}/doc/changelog @ONLY)
foreach(source ${PROJECT_SOURCE_DIR}/man/encrypter.1 ${PROJECT_SOURCE_DIR}/man/decrypter.1
               ${CMAKE_BINARY_DIR}/doc/changelog)
  get_filename_component(name ${source} NAME)
  set(output ${CMAKE_BINARY_DIR}/doc/${name}.gz)
  add_custom_command(OUTPUT ${output}
                     COMMAND ${CMAKE_COMMAND} -E copy ${source} ${CMAKE_BINARY_DIR}/doc/${name}.tmp
                     COMMAND gzip -9nf ${CMAKE_BINARY_DIR}/doc/${name}.tmp
                     COMMAND ${CMAKE_COMMAND} -E rename ${CMAKE_BINARY_DIR}/doc/${name}.tmp.gz
                             ${output}
                     DEPENDS ${source} VERBATIM)
  list(APPEND compressed ${output})
endforeach()
add_custom_target(compressed_documents ALL DEPENDS ${compressed})

# The copyright file in the machine-readable format, its licence text taken
# from LICENSE.
set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
             ${PROJECT_SOURCE_DIR}/LICENSE)
file(READ ${PROJECT_SOURCE_DIR}/LICENSE licence)
string(FIND "${licence}" "Permission is hereby granted" permission_start)
string(SUBSTRING "${licence}" ${permission_start} -1 permission)
string(STRIP "${permission}" permission)
string(REPLACE "\n\n" "\n.\n" permission "${permission}")
string(REPLACE "\n" "\n " permission "${permission}")
file(WRITE ${CMAKE_BINARY_DIR}/doc/copyright
     "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"
     "Upstream-Name: vernam\n"
     "\n"
     "Files: *\n"
     "Copyright: 2026 the vernam authors\n"
     "License: MIT\n"
     " ${permission}\n")

# Every installation, cpack's staged ones included, overwrites
# install_manifest.txt; cpack's lists the package's paths (/usr/...) without
# its staging folder. The DESTDIR of the last installation is kept beside the
# manifest, and the uninstall target removes nothing when there was one.
install(CODE "file(WRITE \"${CMAKE_BINARY_DIR}/install_destdir.txt\" \"\$ENV{DESTDIR}\")")
# The folders this installation creates (those missing before it) are
# listed beside the manifest, deepest first: the uninstall target removes
# these and no other. A folder that an earlier installation from this build
# folder created, and that is still there, stays on the list.
set(installed_folders ${CMAKE_INSTALL_BINDIR} ${CMAKE_INSTALL_MANDIR}/man1 ${CMAKE_INSTALL_DOCDIR})
install(CODE "set(vernam_folders \"${installed_folders}\")
set(vernam_created_list \"${CMAKE_BINARY_DIR}/install_created_folders.txt\")")
install(CODE [[
  set(created)
  if(EXISTS "${vernam_created_list}")
    file(STRINGS "${vernam_created_list}" earlier)
    foreach(folder IN LISTS earlier)
      if(IS_DIRECTORY "$ENV{DESTDIR}${folder}")
        list(APPEND created "${folder}")
      endif()
    endforeach()
  endif()
  foreach(folder IN LISTS vernam_folders)
    set(path "${CMAKE_INSTALL_PREFIX}/${folder}")
    if(IS_ABSOLUTE "${folder}")
      set(path "${folder}")
    endif()
    cmake_path(NORMAL_PATH path)
    string(REGEX REPLACE "/+$" "" path "${path}")
    while(NOT path STREQUAL "" AND NOT IS_DIRECTORY "$ENV{DESTDIR}${path}")
      list(APPEND created "${path}")
      get_filename_component(parent "${path}" DIRECTORY)
      if(parent STREQUAL path)
        break()
      endif()
      set(path "${parent}")
    endwhile()
  endforeach()
  list(REMOVE_DUPLICATES created)
  list(SORT created ORDER DESCENDING)
  list(JOIN created "\n" text)
  file(WRITE "${vernam_created_list}" "${text}\n")
]])
install(TARGETS encrypter decrypter RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${CMAKE_BINARY_DIR}/doc/encrypter.1.gz ${CMAKE_BINARY_DIR}/doc/decrypter.1.gz
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${PROJECT_SOURCE_DIR}/README.md ${CMAKE_BINARY_DIR}/doc/copyright
              ${CMAKE_BINARY_DIR}/doc/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DOCDIR})

# cmake --build BUILD --target uninstall: removes the files of the last
# installation from BUILD/install_manifest.txt, then the folders it created
# that became empty.
configure_file(${CMAKE_CURRENT_LIST_DIR}/uninstall.cmake.in ${CMAKE_BINARY_DIR}/uninstall.cmake
               @ONLY)
add_custom_target(uninstall COMMAND ${CMAKE_COMMAND} -P ${CMAKE_BINARY_DIR}/uninstall.cmake
                  VERBATIM)

# A placeholder address under the reserved top-level domain .invalid: there
# is no mail address for the package yet.
set(CPACK_PACKAGE_CONTACT "Vernam file tools maintainers <vernam@vernam.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "block-wise Vernam encryption of files (encrypter, decrypter)")
set(CPACK_PACKAGE_DESCRIPTION
    "Two interactive console programs in German: encrypter cuts a file into
blocks of 16384 bytes, combines every byte with a key byte by exclusive or and
writes the blocks to a container NAME.VNZ and the keys to a key file NAME.VNS;
decrypter restores the file from the two. The keys are random bytes from the
system's cryptographic random source, but every full block is combined with
the same primary key: a compatibility tool for these files, not a replacement
for modern authenticated encryption.")
set(CPACK_PACKAGING_INSTALL_PREFIX "/usr")

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION "utils")
set(CPACK_DEBIAN_PACKAGE_PRIORITY "optional")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

include(CPack)
