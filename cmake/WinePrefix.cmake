# For a Windows build run under wine: makes the build's wine prefix once, when the build is
# configured, and waits until wine has finished setting it up, so that the programs started
# during the build (test discovery) and by ctest find it ready instead of racing to make it.
#
# The prefix's temporary folder, where every test makes its folder, is then put in memory
# (/dev/shm) where the machine has that, as the POSIX suites do for the suites that rewrite
# files thousands of times: under wine each sync of a file on disk is one of the real disk, and
# the fault sweeps make thousands. The folder is a drive Z: path in the registry's TEMP and TMP,
# so that the names wine gives back for the open files are those the tests made;
# cmake/toolchains/wine-run.sh makes the folder again if it has gone (the machine restarted).
if(NOT (WIN32 AND CMAKE_CROSSCOMPILING AND CMAKE_CROSSCOMPILING_EMULATOR))
  return()
endif()
set(zorv_wine_prefix ${CMAKE_BINARY_DIR}/wine-prefix)
set(zorv_wine_environment env WINEPREFIX=${zorv_wine_prefix} WINEDEBUG=-all
  WINEDLLOVERRIDES=mscoree,mshtml= DISPLAY=)
if(NOT EXISTS ${zorv_wine_prefix}/system.reg)
  message(STATUS "Making the wine prefix ${zorv_wine_prefix}")
  execute_process(COMMAND ${zorv_wine_environment} wineboot --init
    RESULT_VARIABLE result OUTPUT_QUIET ERROR_QUIET TIMEOUT 120)
  if(NOT result EQUAL 0)
    message(WARNING "wineboot ended with ${result}")
  endif()
  # The prefix is whole when its server has ended.
  execute_process(COMMAND ${zorv_wine_environment} wineserver -w OUTPUT_QUIET ERROR_QUIET TIMEOUT 120)
endif()

set(zorv_wine_temp_file ${zorv_wine_prefix}/zorv-temp-folder)
if(IS_DIRECTORY /dev/shm AND NOT EXISTS ${zorv_wine_temp_file})
  string(MD5 zorv_build_hash "${CMAKE_BINARY_DIR}")
  string(SUBSTRING "${zorv_build_hash}" 0 12 zorv_build_hash)
  set(zorv_wine_temp /dev/shm/zorv-wine-temp-${zorv_build_hash})
  file(MAKE_DIRECTORY ${zorv_wine_temp})
  string(REPLACE "/" "\\" zorv_wine_temp_dos "Z:${zorv_wine_temp}")
  set(result 1)
  foreach(variable TEMP TMP)
    execute_process(COMMAND ${zorv_wine_environment} wine reg add "HKCU\\Environment" /v ${variable}
      /t REG_SZ /d "${zorv_wine_temp_dos}" /f
      RESULT_VARIABLE result OUTPUT_QUIET ERROR_QUIET TIMEOUT 120)
    if(NOT result EQUAL 0)
      break()
    endif()
  endforeach()
  execute_process(COMMAND ${zorv_wine_environment} wineserver -w OUTPUT_QUIET ERROR_QUIET TIMEOUT 120)
  if(result EQUAL 0)
    message(STATUS "The wine prefix's temporary folder: ${zorv_wine_temp}")
    file(WRITE ${zorv_wine_temp_file} "${zorv_wine_temp}\n")
  else()
    message(WARNING "wine reg add ended with ${result}: the tests' folders stay on disk")
  endif()
endif()
