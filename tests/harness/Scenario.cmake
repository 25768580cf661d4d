# fw_scenario(<folder>): registers the end-to-end scenario in <folder> (relative to the calling
# CMakeLists.txt) as the test "scenario.<folder name>", run by fwscenario with the runner and the
# built images. Include this file from the CMakeLists.txt that declares scenarios.
function(fw_scenario folder)
  get_filename_component(abs ${folder} ABSOLUTE)
  get_filename_component(name ${abs} NAME)
  file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR}/tests ${abs})
  string(REPLACE "/scenarios/" "." rel ${rel})
  string(REPLACE "/" "." rel ${rel})
  add_test(NAME scenario.${rel}
           COMMAND fwscenario --runner ${CMAKE_BINARY_DIR}/bin/fwrun --images ${FW_IMG_DIR} ${abs})
  set_tests_properties(scenario.${rel} PROPERTIES
    ENVIRONMENT "ASAN_OPTIONS=allow_user_segv_handler=1:detect_leaks=1")
endfunction()
