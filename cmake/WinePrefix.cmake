# For a Windows build run under wine: makes the build's wine prefix once, when the build is
# configured, and waits until wine has finished setting it up, so that the programs started
# during the build (test discovery) and by ctest find it ready instead of racing to make it.
if(CMAKE_CROSSCOMPILING AND CMAKE_CROSSCOMPILING_EMULATOR AND NOT EXISTS ${CMAKE_BINARY_DIR}/wine-prefix/system.reg)
  message(STATUS "Making the wine prefix ${CMAKE_BINARY_DIR}/wine-prefix")
  set(wine_environment env WINEPREFIX=${CMAKE_BINARY_DIR}/wine-prefix WINEDEBUG=-all
    WINEDLLOVERRIDES=mscoree,mshtml= DISPLAY=)
  execute_process(COMMAND ${wine_environment} wineboot --init
    RESULT_VARIABLE result OUTPUT_QUIET ERROR_QUIET TIMEOUT 120)
  if(NOT result EQUAL 0)
    message(WARNING "wineboot ended with ${result}")
  endif()
  # The prefix is whole when its server has ended.
  execute_process(COMMAND ${wine_environment} wineserver -w OUTPUT_QUIET ERROR_QUIET TIMEOUT 120)
endif()
