# Every page test file becomes one CTest test, so JS and C++ report in one summary.
#   tests/unit/*.test.js     node:test suites of the pure page modules
#   tests/browser/*.test.js  Playwright suites in Debian's Chromium (label browser)
# Tests find built binaries through LUMORA_BUILD_DIR.
set(LUMORA_TEST_ENV
  "LUMORA_BUILD_DIR=${CMAKE_BINARY_DIR}"
  "LUMORA_SOURCE_DIR=${CMAKE_SOURCE_DIR}"
  "LUMORA_RELAY=${LUMORA_RELAY}"
  "LUMORA_SITE=${LUMORA_SITE}")

file(GLOB unit_tests CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/unit/*.test.js)
foreach(t ${unit_tests})
  get_filename_component(name ${t} NAME_WE)
  add_test(NAME js.${name} COMMAND ${NODE} --test --test-reporter=tap ${t}
           WORKING_DIRECTORY ${CMAKE_SOURCE_DIR})
  set_tests_properties(js.${name} PROPERTIES LABELS unit ENVIRONMENT "${LUMORA_TEST_ENV}")
endforeach()

file(GLOB browser_tests CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/browser/*.test.js)
foreach(t ${browser_tests})
  get_filename_component(name ${t} NAME_WE)
  add_test(NAME browser.${name} COMMAND ${NODE} --test --test-reporter=tap ${t}
           WORKING_DIRECTORY ${CMAKE_SOURCE_DIR})
  set_tests_properties(browser.${name} PROPERTIES LABELS browser TIMEOUT 300
                       ENVIRONMENT "${LUMORA_TEST_ENV}")
endforeach()

# The type check of the page set runs as a test too.
add_test(NAME js.typecheck
         COMMAND ${NODE} ${CMAKE_SOURCE_DIR}/node_modules/typescript/bin/tsc -p ${CMAKE_SOURCE_DIR}/tsconfig.json
         WORKING_DIRECTORY ${CMAKE_SOURCE_DIR})
set_tests_properties(js.typecheck PROPERTIES LABELS unit)
