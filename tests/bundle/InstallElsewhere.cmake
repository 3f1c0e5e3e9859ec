# Installs the build as cmake --install does, but lists what it installed in
# a manifest of the caller's, leaving the build tree's install_manifest.txt
# (the record of the user's own install) as it was:
#
#   cmake -DBUILD_DIR=BUILD -DCMAKE_INSTALL_PREFIX=PREFIX -DMANIFEST=FILE
#         -P InstallElsewhere.cmake
#
# The build's install rules are copied beside FILE with the one path they
# write the manifest to changed.
foreach(name BUILD_DIR CMAKE_INSTALL_PREFIX MANIFEST)
  if(NOT ${name})
    message(FATAL_ERROR "InstallElsewhere.cmake: ${name} not given")
  endif()
endforeach()
file(READ "${BUILD_DIR}/cmake_install.cmake" rules)
set(write "file(WRITE \"${BUILD_DIR}/\${CMAKE_INSTALL_MANIFEST}\"")
string(FIND "${rules}" "${write}" at)
if(at LESS 0)
  message(FATAL_ERROR "InstallElsewhere.cmake: ${BUILD_DIR}/cmake_install.cmake does not write "
                      "the manifest as this script knows; nothing installed")
endif()
string(REPLACE "${write}" "file(WRITE [==[${MANIFEST}]==]" rules "${rules}")
file(WRITE "${MANIFEST}.rules.cmake" "${rules}")
include("${MANIFEST}.rules.cmake")
