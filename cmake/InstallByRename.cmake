# Install-time helpers (the install script includes this file).
#
# Installing replaces files, never rewrites them: each file is written whole
# under a temporary name beside its place and renamed over it. A program that
# runs from the old file keeps what it mapped, and one that starts meanwhile
# finds either the old file or the new one, complete and with its modes.
# The manifest lists the final paths only.

# vantrel_install_replacing(SOURCE DESTINATION TYPE): installs SOURCE into the
# folder DESTINATION (under DESTDIR, as file(INSTALL) takes it) with the modes
# install() gives a file of TYPE: FILE, PROGRAM, or LIBRARY (a shared library
# or module: executable unless CMAKE_INSTALL_SO_NO_EXE). Programs and
# libraries are stripped when the install asks for it.
function(vantrel_install_replacing source destination type)
  get_filename_component(name "${source}" NAME)
  set(folder "$ENV{DESTDIR}${destination}")
  set(staged ".${name}.new")
  # Left by an install that was cut short, or up to date by its time alone.
  file(REMOVE "${folder}/${staged}")
  set(as ${type})
  if(type STREQUAL "LIBRARY")
    set(as PROGRAM)
    if(CMAKE_INSTALL_SO_NO_EXE)
      set(as FILE)
    endif()
  endif()
  set(manifest "${CMAKE_INSTALL_MANIFEST_FILES}")
  file(INSTALL DESTINATION "${destination}" TYPE ${as} RENAME "${staged}" MESSAGE_NEVER
       FILES "${source}")
  if(CMAKE_INSTALL_DO_STRIP AND NOT type STREQUAL "FILE")
    execute_process(COMMAND "${VANTREL_STRIP}" "${folder}/${staged}" COMMAND_ERROR_IS_FATAL ANY)
  endif()
  message(STATUS "Installing: ${folder}/${name}")
  file(RENAME "${folder}/${staged}" "${folder}/${name}")
  list(APPEND manifest "${folder}/${name}")
  set(CMAKE_INSTALL_MANIFEST_FILES "${manifest}" PARENT_SCOPE)
endfunction()

# vantrel_install_link(TARGET LINK): makes LINK (a path under DESTDIR) a
# symbolic link to TARGET, made beside it and renamed over what was there.
function(vantrel_install_link target link)
  set(path "$ENV{DESTDIR}${link}")
  get_filename_component(folder "${path}" DIRECTORY)
  get_filename_component(name "${path}" NAME)
  set(staged "${folder}/.${name}.new")
  file(MAKE_DIRECTORY "${folder}")
  file(REMOVE "${staged}")
  message(STATUS "Installing: ${path}")
  file(CREATE_LINK "${target}" "${staged}" SYMBOLIC)
  file(RENAME "${staged}" "${path}")
  list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${path}")
  set(CMAKE_INSTALL_MANIFEST_FILES "${CMAKE_INSTALL_MANIFEST_FILES}" PARENT_SCOPE)
endfunction()
