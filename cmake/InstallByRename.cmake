# Install-time helpers (the install script includes this file).
#
# Installing replaces files, never rewrites them: each file is written whole
# under a temporary name beside its place and renamed over it. A program that
# runs from the old file keeps what it mapped, and one that starts meanwhile
# finds either the old file or the new one, complete and with its modes.
# The manifest lists the final paths only.
#
# Installs into one installation take turns: each holds a lock in its
# folder (.install.lock) from vantrel_install_begin to vantrel_install_end,
# and the system lets it go should the install be cut short. Each stages
# its files under names of its own (.NAME.new-TOKEN), so no two installs
# ever write one file; a staged file found while the lock is held can only
# be one that an install cut short left, and is removed.

# vantrel_install_begin(FOLDER): waits for any other install into the
# installation folder FOLDER (under DESTDIR) to end, takes the lock and picks
# this install's token. vantrel_install_end() lets the lock go.
function(vantrel_install_begin folder)
  set(lock "$ENV{DESTDIR}${folder}/.install.lock")
  # Taking the lock creates the file, or empties what is there: never
  # through a link another user could have put in its place.
  if(IS_SYMLINK "${lock}" OR (EXISTS "${lock}" AND IS_DIRECTORY "${lock}"))
    message(FATAL_ERROR "${lock} is not the lock installs make: nothing installed")
  endif()
  file(LOCK "${lock}" GUARD PROCESS TIMEOUT 0 RESULT_VARIABLE busy)
  if(NOT busy EQUAL 0)
    message(STATUS "Waiting for another install into ${folder} to end")
    file(LOCK "${lock}" GUARD PROCESS)
  endif()
  string(RANDOM LENGTH 16 token)
  set(VANTREL_INSTALL_LOCK "${lock}" PARENT_SCOPE)
  set(VANTREL_INSTALL_TOKEN "${token}" PARENT_SCOPE)
endfunction()

function(vantrel_install_end)
  file(LOCK "${VANTREL_INSTALL_LOCK}" RELEASE)
endfunction()

# Removes what installs cut short left staged for NAME in FOLDER (the older
# fixed name .NAME.new too).
function(vantrel_remove_staged folder name)
  string(REGEX REPLACE "([][*?])" "[\\1]" pattern "${folder}")
  file(GLOB staged LIST_DIRECTORIES false "${pattern}/.${name}.new" "${pattern}/.${name}.new-*")
  if(staged)
    file(REMOVE ${staged})
  endif()
endfunction()

# vantrel_install_replacing(SOURCE DESTINATION TYPE): installs SOURCE into the
# folder DESTINATION (under DESTDIR, as file(INSTALL) takes it) with the modes
# install() gives a file of TYPE: FILE, PROGRAM, or LIBRARY (a shared library
# or module: executable unless CMAKE_INSTALL_SO_NO_EXE). Programs and
# libraries are stripped when the install asks for it.
function(vantrel_install_replacing source destination type)
  get_filename_component(name "${source}" NAME)
  set(folder "$ENV{DESTDIR}${destination}")
  set(staged ".${name}.new-${VANTREL_INSTALL_TOKEN}")
  vantrel_remove_staged("${folder}" "${name}")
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
  set(staged "${folder}/.${name}.new-${VANTREL_INSTALL_TOKEN}")
  file(MAKE_DIRECTORY "${folder}")
  vantrel_remove_staged("${folder}" "${name}")
  message(STATUS "Installing: ${path}")
  file(CREATE_LINK "${target}" "${staged}" SYMBOLIC)
  file(RENAME "${staged}" "${path}")
  list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${path}")
  set(CMAKE_INSTALL_MANIFEST_FILES "${CMAKE_INSTALL_MANIFEST_FILES}" PARENT_SCOPE)
endfunction()
