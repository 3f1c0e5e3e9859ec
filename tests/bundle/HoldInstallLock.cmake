# Holds the installs' lock as an install does, until told to let it go:
#
#   cmake -DLOCK=FILE -DHELD=FILE -P HoldInstallLock.cmake
#
# takes the lock LOCK with file(LOCK), as cmake/InstallByRename.cmake does,
# then makes the file HELD and holds the lock for as long as HELD is there.
foreach(name LOCK HELD)
  if(NOT ${name})
    message(FATAL_ERROR "HoldInstallLock.cmake: ${name} not given")
  endif()
endforeach()
file(LOCK "${LOCK}" GUARD PROCESS)
file(WRITE "${HELD}" "")
execute_process(COMMAND sh -c "while [ -e \"$1\" ]; do sleep 0.05; done" sh "${HELD}")
