# Installs the build into a scratch prefix and checks that everything lands where a Linux desktop expects it,
# that the desktop entry is valid, and that the installed tessaly-cli finds its language files.
# Arguments: BUILD_DIR, OUT (scratch folder, emptied first).
file(REMOVE_RECURSE "${OUT}")
set(prefix "${OUT}/usr")
execute_process(COMMAND ${CMAKE_COMMAND} --install "${BUILD_DIR}" --prefix "${prefix}"
                RESULT_VARIABLE rc OUTPUT_QUIET ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "cmake --install failed: ${err}")
endif()

foreach(f bin/tessaly bin/tessaly-cli bin/tessaly-cli-thumbnail bin/tessaly-cli-locate bin/tessaly-cli-maps
          share/tessaly/Language/English.xml share/tessaly/Language/SimplifiedChinese.xml
          share/tessaly/Language/TraditionalChinese.xml
          share/applications/tessaly.desktop share/icons/hicolor/scalable/apps/tessaly.svg
          share/man/man1/tessaly-cli.1)
  if(NOT EXISTS "${prefix}/${f}")
    message(FATAL_ERROR "not installed: ${f}")
  endif()
endforeach()

find_program(VALIDATE desktop-file-validate)
if(VALIDATE)
  execute_process(COMMAND ${VALIDATE} "${prefix}/share/applications/tessaly.desktop"
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT rc EQUAL 0 OR out MATCHES "error")
    message(FATAL_ERROR "desktop entry: ${out}")
  endif()
else()
  message(WARNING "desktop-file-validate not found (scripts/setup installs it): entry not validated")
endif()
file(STRINGS "${prefix}/share/applications/tessaly.desktop" exec REGEX "^Exec=")
if(NOT exec STREQUAL "Exec=tessaly")
  message(FATAL_ERROR "unexpected ${exec}")
endif()

# The installed program, run from bin/, reads its texts from share/tessaly/Language.
file(MAKE_DIRECTORY "${OUT}/config")
execute_process(COMMAND ${CMAKE_COMMAND} -E env --unset=TESSALY_LANGUAGE_DIR XDG_CONFIG_HOME=${OUT}/config
                        "${prefix}/bin/tessaly-cli" list --language 简体中文 "${OUT}/no-such-photo.jpg"
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(rc EQUAL 2 OR err MATCHES "unknown language")
  message(FATAL_ERROR "the installed tessaly-cli does not find its language files: ${err}")
endif()
# With map data built, the installed program answers addresses from share/tessaly/geo.
set(photo "${CORPUS}/Apple iPhone 6.jpg")
if(EXISTS "${BUILD_DIR}/bin/geo/places.bin" AND CORPUS AND EXISTS "${photo}")
  if(NOT EXISTS "${prefix}/share/tessaly/geo/places.bin")
    message(FATAL_ERROR "not installed: share/tessaly/geo/places.bin")
  endif()
  execute_process(COMMAND ${CMAKE_COMMAND} -E env XDG_CONFIG_HOME=${OUT}/config
                          "${prefix}/bin/tessaly-cli" locate "${photo}"
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  string(REGEX MATCH "\t[^\t\n]+\t[^\t\n]+" fields "${out}")
  if(NOT rc EQUAL 0 OR NOT fields)
    message(FATAL_ERROR "the installed tessaly-cli gives no address (${rc}): ${out}${err}")
  endif()
endif()
message(STATUS "install tree complete in ${prefix}")
