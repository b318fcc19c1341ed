# cmake -DNPM=<npm> -DWEB_DIR=<web> -DSTAMP=<file> -P npm_ci.cmake
#
# Installs the front end's packages from its lock file with `npm ci`, unless node_modules was
# already installed from this lock (npm's record of the install, node_modules/.package-lock.json,
# is newer than the lock): a second build tree, or a tree whose lock did not change, installs
# nothing again.
set(lock "${WEB_DIR}/package-lock.json")
set(installed "${WEB_DIR}/node_modules/.package-lock.json")
if(NOT EXISTS "${installed}" OR "${lock}" IS_NEWER_THAN "${installed}")
  execute_process(COMMAND "${NPM}" ci --no-audit --no-fund --loglevel=error
                  WORKING_DIRECTORY "${WEB_DIR}" RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "npm ci failed (${rc})")
  endif()
endif()
file(TOUCH "${STAMP}")
