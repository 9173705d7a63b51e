cmake_minimum_required(VERSION 3.25)
# Installs the build into PREFIX and checks that the program, its desktop
# entry, icons, metainfo, man page and documentation land where desktops and
# man look for them; then uninstalls it the way the README says (every file
# in install_manifest.txt) and checks that nothing is left. The build's own
# install_manifest.txt, a user's record of a real install, is put back after.
set(manifest "${BUILD_DIR}/install_manifest.txt")
if(EXISTS "${manifest}")
  file(READ "${manifest}" saved_manifest)
endif()
macro(restore_manifest)
  if(DEFINED saved_manifest)
    file(WRITE "${manifest}" "${saved_manifest}")
  else()
    file(REMOVE "${manifest}")
  endif()
endmacro()
macro(fail text)
  restore_manifest()
  message(FATAL_ERROR "${text}")
endmacro()

file(REMOVE_RECURSE "${PREFIX}")
execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${PREFIX}"
                RESULT_VARIABLE result OUTPUT_QUIET)
if(NOT result EQUAL 0)
  fail("cmake --install failed: ${result}")
endif()
set(expected bin/tcp-server share/applications/tcp-server.desktop
    share/icons/hicolor/scalable/apps/tcp-server.svg
    share/metainfo/org.tcp_server.TcpServer.metainfo.xml
    share/man/man1/tcp-server.1.gz
    share/doc/tcp-server/copyright share/doc/tcp-server/README.md)
foreach(size 48 64 128 256)
  list(APPEND expected share/icons/hicolor/${size}x${size}/apps/tcp-server.png)
endforeach()
foreach(path IN LISTS expected)
  if(NOT EXISTS "${PREFIX}/${path}")
    fail("not installed: ${path}")
  endif()
endforeach()
file(STRINGS "${PREFIX}/share/applications/tcp-server.desktop" entry)
foreach(line "Exec=tcp-server" "Icon=tcp-server" "Type=Application")
  if(NOT line IN_LIST entry)
    fail("the desktop entry lacks ${line}")
  endif()
endforeach()

# Uninstall: remove what the manifest lists; no file may remain.
file(STRINGS "${manifest}" installed)
restore_manifest()
foreach(path IN LISTS installed)
  cmake_path(IS_PREFIX PREFIX "${path}" NORMALIZE inside)
  if(NOT inside)
    message(FATAL_ERROR "install_manifest.txt lists ${path}, outside ${PREFIX}")
  endif()
  file(REMOVE "${path}")
endforeach()
file(GLOB_RECURSE left LIST_DIRECTORIES false "${PREFIX}/*")
if(left)
  message(FATAL_ERROR "left after removing what install_manifest.txt lists: ${left}")
endif()
file(REMOVE_RECURSE "${PREFIX}")
