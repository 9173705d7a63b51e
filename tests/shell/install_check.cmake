cmake_minimum_required(VERSION 3.25)
# Installs the build into PREFIX and checks that the program, its desktop
# entry, icons, metainfo, man page and documentation land where desktops and
# man look for them; then uninstalls it the way the README says
# (build/uninstall.cmake) and checks that it leaves the prefix as it found
# it: once into a prefix that does not exist yet, once into one that already
# holds an empty bin/ (as /usr/local does) and another program's man page.
# The build's own install_manifest.txt and install_folders.txt, a user's
# record of a real install, are put back after.
set(records "${BUILD_DIR}/install_manifest.txt" "${BUILD_DIR}/install_folders.txt")
foreach(record IN LISTS records)
  if(EXISTS "${record}")
    file(READ "${record}" "saved_${record}")
  endif()
endforeach()
macro(restore_records)
  foreach(record IN LISTS records)
    if(DEFINED "saved_${record}")
      file(WRITE "${record}" "${saved_${record}}")
    else()
      file(REMOVE "${record}")
    endif()
  endforeach()
endmacro()
macro(fail text)
  restore_records()
  message(FATAL_ERROR "${text}")
endmacro()

# What is under a folder, folders included, relative to it.
function(list_tree folder out)
  file(GLOB_RECURSE found LIST_DIRECTORIES true RELATIVE "${folder}" "${folder}/*")
  list(SORT found)
  set(${out} "${found}" PARENT_SCOPE)
endfunction()

set(expected bin/tcp-server share/applications/tcp-server.desktop
    share/icons/hicolor/scalable/apps/tcp-server.svg
    share/metainfo/org.tcp_server.TcpServer.metainfo.xml
    share/man/man1/tcp-server.1.gz
    share/doc/tcp-server/copyright share/doc/tcp-server/README.md)
foreach(size 48 64 128 256)
  list(APPEND expected share/icons/hicolor/${size}x${size}/apps/tcp-server.png)
endforeach()

# case: what the prefix holds before the install ("" for no prefix at all).
foreach(case "" "bin/" "share/man/man1/other.1")
  file(REMOVE_RECURSE "${PREFIX}")
  if(case STREQUAL "bin/")
    file(MAKE_DIRECTORY "${PREFIX}/bin")
  elseif(case)
    file(WRITE "${PREFIX}/${case}" "another program's\n")
  endif()
  if(case)
    list_tree("${PREFIX}" before)
  endif()

  execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${PREFIX}"
                  RESULT_VARIABLE result OUTPUT_QUIET)
  if(NOT result EQUAL 0)
    fail("cmake --install failed: ${result}")
  endif()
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
  file(STRINGS "${BUILD_DIR}/install_manifest.txt" installed)
  foreach(path IN LISTS installed)
    cmake_path(IS_PREFIX PREFIX "${path}" NORMALIZE inside)
    if(NOT inside)
      fail("install_manifest.txt lists ${path}, outside ${PREFIX}")
    endif()
  endforeach()

  execute_process(COMMAND "${CMAKE_COMMAND}" -P "${BUILD_DIR}/uninstall.cmake"
                  RESULT_VARIABLE result OUTPUT_QUIET)
  if(NOT result EQUAL 0)
    fail("the uninstall failed: ${result}")
  endif()
  if(NOT case)
    if(EXISTS "${PREFIX}")
      list_tree("${PREFIX}" left)
      fail("the uninstall left ${PREFIX} behind, holding: ${left}")
    endif()
  else()
    list_tree("${PREFIX}" after)
    if(NOT after STREQUAL before)
      fail("before the install ${PREFIX} held: ${before}\nafter the uninstall: ${after}")
    endif()
  endif()
endforeach()
restore_records()
file(REMOVE_RECURSE "${PREFIX}")
