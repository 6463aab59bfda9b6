# The licences that go into the Windows ZIP, written at configure time to
# BUILD/zip-licences: LICENSE.txt (the programs'), and in licences/ the texts of
# libgcrypt and libgpg-error (linked in statically, LGPL-2.1-or-later) and of
# the MinGW-w64 runtime with its winpthreads library (linked in statically,
# under permissive licences that ask for their notices to go with the
# programs) as the Debian packages used for the build ship them, the LGPL 2.1
# and a note where the libraries' sources are. Every text with CR LF line ends.

# ToWindowsText(SOURCE DESTINATION): DESTINATION gets SOURCE with CR LF.
function(ToWindowsText source destination)
  if(NOT EXISTS ${source})
    message(FATAL_ERROR "${source} is missing: the Windows ZIP needs it")
  endif()
  set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${source})
  file(READ ${source} text)
  string(REPLACE "\r\n" "\n" text "${text}")
  string(REPLACE "\n" "\r\n" text "${text}")
  file(WRITE ${destination} "${text}")
endfunction()

# The Debian source package and its version of an installed binary package.
function(DebianSource package name_variable version_variable)
  execute_process(COMMAND dpkg-query -W "-f=\${source:Package} \${source:Version}" ${package}
                  OUTPUT_VARIABLE source RESULT_VARIABLE status ERROR_QUIET)
  if(NOT status EQUAL 0 OR NOT source MATCHES "^([^ ]+) ([^ ]+)$")
    message(FATAL_ERROR "dpkg-query knows no installed ${package}: the Windows ZIP names its "
                        "source package")
  endif()
  set(${name_variable} ${CMAKE_MATCH_1} PARENT_SCOPE)
  set(${version_variable} ${CMAKE_MATCH_2} PARENT_SCOPE)
endfunction()

set(licences ${CMAKE_BINARY_DIR}/zip-licences)
file(REMOVE_RECURSE ${licences})
ToWindowsText(${PROJECT_SOURCE_DIR}/LICENSE ${licences}/LICENSE.txt)
ToWindowsText(/usr/share/doc/libgcrypt-mingw-w64-dev/copyright ${licences}/licences/libgcrypt.txt)
ToWindowsText(/usr/share/doc/libgpg-error-mingw-w64-dev/copyright
              ${licences}/licences/libgpg-error.txt)
ToWindowsText(/usr/share/doc/mingw-w64-x86-64-dev/copyright ${licences}/licences/mingw-w64.txt)
ToWindowsText(/usr/share/common-licenses/LGPL-2.1 ${licences}/licences/LGPL-2.1.txt)
DebianSource(libgcrypt-mingw-w64-dev gcrypt_source_name gcrypt_source_version)
DebianSource(libgpg-error-mingw-w64-dev gpg_error_source_name gpg_error_source_version)
DebianSource(mingw-w64-x86-64-dev mingw_source_name mingw_source_version)
set(gcrypt_source "${gcrypt_source_name} ${gcrypt_source_version}")
set(mingw_source "${mingw_source_name} ${mingw_source_version}")
set(gpg_error_source "${gpg_error_source_name} ${gpg_error_source_version}")
configure_file(${PROJECT_SOURCE_DIR}/packaging/windows-sources.txt.in
               ${CMAKE_BINARY_DIR}/windows-sources.txt @ONLY)
ToWindowsText(${CMAKE_BINARY_DIR}/windows-sources.txt ${licences}/licences/SOURCES.txt)
