# Removes an installation of Vantrel; needs nothing but the prefix:
#
#   cmake -P PREFIX/lib/vantrel/uninstall.cmake     (the installation's copy)
#   cmake -DPREFIX=PREFIX -P cmake/uninstall.cmake  (this file, from the sources)
#
# An installation is the folder PREFIX/lib/vantrel (the bundle, auhost, this
# script, the installs' lock, and whatever installs cut short left there) and
# the link PREFIX/bin/auhost with what an install staged for it
# (PREFIX/bin/.auhost.new*). The folder goes whole; PREFIX/bin/auhost goes
# only if it is a symbolic link into the folder, and is otherwise another
# program's, left alone. Links are removed, never followed: a folder
# PREFIX/lib/vantrel that is itself a link is no installation, and nothing is
# removed. The uninstall holds the installs' lock while it removes, so it
# waits for an install under way to end, and says each path it removed.
cmake_minimum_required(VERSION 3.25)

if(NOT DEFINED PREFIX)
  # The installation's own copy knows its prefix.
  if(NOT CMAKE_CURRENT_LIST_DIR MATCHES "/lib/vantrel$")
    message(FATAL_ERROR "Give the installation's prefix: cmake -DPREFIX=PREFIX -P ${CMAKE_CURRENT_LIST_FILE}")
  endif()
  set(PREFIX "${CMAKE_CURRENT_LIST_DIR}/../..")
elseif(PREFIX STREQUAL "")
  message(FATAL_ERROR "PREFIX is empty: nothing removed")
endif()
# Relative to the current folder, and taken as written: a link on the way to
# the prefix is the user's and is followed as any path through it is.
cmake_path(ABSOLUTE_PATH PREFIX NORMALIZE)
string(REGEX REPLACE "(.)/$" "\\1" PREFIX "${PREFIX}")
string(REGEX REPLACE "/$" "" base "${PREFIX}")
set(folder "${base}/lib/vantrel")
set(bin "${base}/bin")
set(lock "${folder}/.install.lock")

if(IS_SYMLINK "${folder}" OR (EXISTS "${folder}" AND NOT IS_DIRECTORY "${folder}"))
  message(FATAL_ERROR "${folder} is not a folder an install made (a link or a file): nothing removed")
endif()

# vantrel_describe(PATH VAR): PATH as the uninstall names what it removed.
function(vantrel_describe path var)
  if(IS_SYMLINK "${path}")
    file(READ_SYMLINK "${path}" target)
    set(${var} "${path} (a link to ${target})" PARENT_SCOPE)
  else()
    set(${var} "${path}" PARENT_SCOPE)
  endif()
endfunction()

# vantrel_remove(PATH): removes PATH, a file or link, and says so.
function(vantrel_remove path)
  vantrel_describe("${path}" said)
  file(REMOVE "${path}")
  if(EXISTS "${path}" OR IS_SYMLINK "${path}")
    message(FATAL_ERROR "Cannot remove ${path}")
  endif()
  message(STATUS "Removed: ${said}")
endfunction()

# The lock. Taking it creates the file (and the folder), or empties what is
# there: a link or folder in its place goes first, removed as itself. Where
# PREFIX/lib does not exist no install can have begun, and no lock is made.
set(found FALSE)
if(IS_DIRECTORY "${folder}")
  set(found TRUE)
endif()
if(IS_DIRECTORY "${base}/lib")
  if(IS_SYMLINK "${lock}" OR IS_DIRECTORY "${lock}")
    vantrel_describe("${lock}" said)
    execute_process(COMMAND rm -rf -- "${lock}" RESULT_VARIABLE failed ERROR_VARIABLE why)
    if(failed)
      message(FATAL_ERROR "Cannot remove ${lock}: ${why}")
    endif()
    message(STATUS "Removed: ${said}")
  endif()
  file(LOCK "${lock}" GUARD PROCESS TIMEOUT 0 RESULT_VARIABLE busy)
  if(NOT busy EQUAL 0)
    message(STATUS "Waiting for an install into ${folder} to end")
    file(LOCK "${lock}" GUARD PROCESS)
  endif()
endif()

# PREFIX/bin/auhost, first: no one starts what is being removed.
if(IS_SYMLINK "${bin}/auhost")
  file(READ_SYMLINK "${bin}/auhost" target)
  cmake_path(ABSOLUTE_PATH target BASE_DIRECTORY "${bin}" NORMALIZE OUTPUT_VARIABLE resolved)
  string(FIND "${resolved}" "${folder}/" at)
  if(at EQUAL 0)
    vantrel_remove("${bin}/auhost")
    set(found TRUE)
  else()
    message(STATUS "Left alone: ${bin}/auhost (a link to ${target}, not into ${folder})")
  endif()
elseif(EXISTS "${bin}/auhost")
  message(STATUS "Left alone: ${bin}/auhost (not a link into ${folder})")
endif()
string(REGEX REPLACE "([][*?])" "[\\1]" pattern "${bin}")
file(GLOB staged LIST_DIRECTORIES true "${pattern}/.auhost.new" "${pattern}/.auhost.new-*")
foreach(path IN LISTS staged)
  if(IS_SYMLINK "${path}" OR NOT IS_DIRECTORY "${path}")
    vantrel_remove("${path}")
    set(found TRUE)
  endif()
endforeach()

# The folder: all it holds, then the lock, then the folder itself. The lock
# stays in place to the last, so an install that begins meanwhile waits for
# it; once it is gone such an install may make the folder anew, which is
# then its own. rm neither follows a link nor leaves the folder should a
# link be put in place of a folder meanwhile.
if(IS_DIRECTORY "${folder}")
  string(REGEX REPLACE "([][*?])" "[\\1]" pattern "${folder}")
  file(GLOB_RECURSE entries LIST_DIRECTORIES false "${pattern}/*")
  if(NOT entries STREQUAL lock)
    set(found TRUE)
  endif()
  set(said "")
  foreach(path IN LISTS entries)
    vantrel_describe("${path}" line)
    list(APPEND said "${line}")
  endforeach()
  file(GLOB held LIST_DIRECTORIES true "${pattern}/*")
  list(REMOVE_ITEM held "${lock}")
  if(held)
    execute_process(COMMAND rm -rf -- ${held} RESULT_VARIABLE failed ERROR_VARIABLE why)
    if(failed)
      message(FATAL_ERROR "Cannot remove all of ${folder}: ${why}")
    endif()
  endif()
  file(REMOVE "${lock}")
  execute_process(COMMAND rmdir -- "${folder}" RESULT_VARIABLE failed ERROR_QUIET)
  # Unsaid when it held only the lock this uninstall made.
  if(found)
    foreach(line IN LISTS said)
      message(STATUS "Removed: ${line}")
    endforeach()
  endif()
  if(NOT failed)
    if(found)
      message(STATUS "Removed: ${folder}")
    endif()
  elseif(EXISTS "${folder}/.install.lock")
    message(STATUS "Left: ${folder}, where an install began once the lock was gone")
  else()
    message(FATAL_ERROR "Cannot remove ${folder}")
  endif()
endif()
if(NOT found)
  message(STATUS "Nothing of Vantrel under ${PREFIX}")
endif()
