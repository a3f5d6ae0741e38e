# Installs the build under a prefix and checks what a desktop needs of it: the
# program that runs (stripped, unless the build keeps debugging information in
# installs), a desktop entry that desktop-file-validate accepts and
# whose Exec names that program, and the icon the entry names in the icon
# theme's places. Run by CTest: cmake -DBUILD=<build> -DWORK=<folder> -P CheckInstall.cmake
file(REMOVE_RECURSE "${WORK}")
foreach(prefix "${WORK}/p" "${WORK}/with space $HOME")
  message(STATUS "install under ${prefix}")
  execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD}" --prefix "${prefix}"
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "cmake --install failed (${rc}):\n${out}")
  endif()

  set(program "${prefix}/bin/BonkBell")
  if(NOT EXISTS "${program}" OR IS_DIRECTORY "${program}")
    message(FATAL_ERROR "no program at ${program}")
  endif()
  # The installed program runs: an unknown option prints the usage line and exits 2.
  execute_process(COMMAND "${program}" --no-such-option RESULT_VARIABLE rc OUTPUT_VARIABLE usage
                  ERROR_VARIABLE ignored)
  if(NOT rc EQUAL 2 OR NOT usage MATCHES "^Usage: BonkBell ")
    message(FATAL_ERROR "the installed program did not answer (${rc}): ${usage}")
  endif()

  # The modules the program loads on first use (the audio output, signing, the
  # keyring), where it looks for them.
  foreach(module audio signing keyring)
    if(NOT EXISTS "${prefix}/bin/${MODULE_DIR}/libbonkbell_${module}.so")
      message(FATAL_ERROR "no ${module} module at ${prefix}/bin/${MODULE_DIR}/libbonkbell_${module}.so")
    endif()
  endforeach()

  # Installed without debugging information, which is most of a build's size.
  if(STRIPPED)
    foreach(file "${program}" "${prefix}/bin/${MODULE_DIR}/libbonkbell_audio.so"
                 "${prefix}/bin/${MODULE_DIR}/libbonkbell_signing.so"
                 "${prefix}/bin/${MODULE_DIR}/libbonkbell_keyring.so")
      execute_process(COMMAND "${READELF}" --section-headers --wide "${file}" RESULT_VARIABLE rc
                      OUTPUT_VARIABLE sections ERROR_VARIABLE out)
      if(NOT rc EQUAL 0)
        message(FATAL_ERROR "readelf could not read ${file} (${rc}):\n${out}")
      endif()
      if(sections MATCHES "\\.(debug_[a-z_]+)")
        message(FATAL_ERROR "${file} was installed with its debugging section .${CMAKE_MATCH_1}")
      endif()
    endforeach()
  endif()

  set(entry "${prefix}/share/applications/com.bonkbell.mac.desktop")
  if(NOT EXISTS "${entry}")
    message(FATAL_ERROR "no desktop entry at ${entry}")
  endif()
  execute_process(COMMAND desktop-file-validate "${entry}" RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT rc EQUAL 0 OR NOT out STREQUAL "")
    message(FATAL_ERROR "desktop-file-validate refused ${entry} (${rc}):\n${out}")
  endif()
  file(STRINGS "${entry}" exec REGEX "^Exec=")
  file(STRINGS "${entry}" icon REGEX "^Icon=")
  # The Exec line unquoted and unescaped as a desktop would read it.
  string(REGEX REPLACE "^Exec=" "" exec "${exec}")
  string(REPLACE "\\\\" "\\" exec "${exec}")
  if(exec MATCHES "^\"(.*)\"$")
    set(exec "${CMAKE_MATCH_1}")
    string(REGEX REPLACE "\\\\([\"`$\\\\])" "\\1" exec "${exec}")
  endif()
  string(REPLACE "%%" "%" exec "${exec}")
  if(NOT exec STREQUAL program)
    message(FATAL_ERROR "Exec names '${exec}', not the installed ${program}")
  endif()
  if(NOT icon STREQUAL "Icon=com.bonkbell.mac")
    message(FATAL_ERROR "unexpected icon line '${icon}'")
  endif()
  foreach(icon "icons/hicolor/scalable/apps/com.bonkbell.mac.svg" "icons/hicolor/48x48/apps/com.bonkbell.mac.png"
               "icons/hicolor/256x256/apps/com.bonkbell.mac.png")
    if(NOT EXISTS "${prefix}/share/${icon}")
      message(FATAL_ERROR "no icon at ${prefix}/share/${icon}")
    endif()
  endforeach()
endforeach()
file(REMOVE_RECURSE "${WORK}")
