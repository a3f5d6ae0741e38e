# Run by `cmake --install`: writes the desktop entry with the installed
# program's path, quoted and escaped as desktop entries require, and installs
# it into share/applications under the prefix (DESTDIR honoured by file(INSTALL)).
# Expects BONKBELL_DESKTOP_TEMPLATE, BONKBELL_DESKTOP_STAGING and
# BONKBELL_BINDIR / BONKBELL_DATADIR (relative to the prefix).
set(exec "${CMAKE_INSTALL_PREFIX}/${BONKBELL_BINDIR}/BonkBell")
# Field codes start with %: a literal one is doubled.
string(REPLACE "%" "%%" exec "${exec}")
# A path with reserved characters is double-quoted, with ", `, $ and \ escaped inside.
if(exec MATCHES "[] \t\n\"'\\\\><~|&;$*?#()`[]")
  string(REPLACE "\\" "\\\\" exec "${exec}")
  string(REPLACE "\"" "\\\"" exec "${exec}")
  string(REPLACE "`" "\\`" exec "${exec}")
  string(REPLACE "$" "\\$" exec "${exec}")
  set(exec "\"${exec}\"")
endif()
# Then the value as a string: every backslash doubled.
string(REPLACE "\\" "\\\\" BONKBELL_EXEC "${exec}")
configure_file("${BONKBELL_DESKTOP_TEMPLATE}" "${BONKBELL_DESKTOP_STAGING}/com.bonkbell.mac.desktop" @ONLY)
file(INSTALL DESTINATION "${CMAKE_INSTALL_PREFIX}/${BONKBELL_DATADIR}/applications" TYPE FILE
     FILES "${BONKBELL_DESKTOP_STAGING}/com.bonkbell.mac.desktop")
