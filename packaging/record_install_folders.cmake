# Run by `cmake --install` before anything is installed. Notes in
# TCP_FOLDERS_RECORD each folder of TCP_INSTALL_FOLDERS (relative to the
# prefix) that does not exist yet, and each of its missing parents up to the
# prefix itself: the folders this install creates, which the uninstall
# removes once they are empty. Folders that existed before (/usr/local/bin)
# are never noted. Folders noted by an earlier install that still exist stay
# noted, so installing twice forgets nothing.
#
# A staged install (DESTDIR, as cpack and distribution packaging install)
# is not uninstalled from the build folder: it notes nothing.
if(NOT "$ENV{DESTDIR}" STREQUAL "")
  return()
endif()
set(root "${CMAKE_INSTALL_PREFIX}")
cmake_path(NORMAL_PATH root)
string(REGEX REPLACE "(.)/$" "\\1" root "${root}")

set(created)
if(EXISTS "${TCP_FOLDERS_RECORD}")
  file(STRINGS "${TCP_FOLDERS_RECORD}" earlier)
  foreach(folder IN LISTS earlier)
    if(IS_DIRECTORY "${folder}")
      list(APPEND created "${folder}")
    endif()
  endforeach()
endif()

foreach(relative IN LISTS TCP_INSTALL_FOLDERS)
  cmake_path(ABSOLUTE_PATH relative BASE_DIRECTORY "${root}" NORMALIZE OUTPUT_VARIABLE folder)
  string(REGEX REPLACE "(.)/$" "\\1" folder "${folder}")
  while(NOT IS_DIRECTORY "${folder}")
    list(APPEND created "${folder}")
    cmake_path(GET folder PARENT_PATH parent)
    if(folder STREQUAL root OR parent STREQUAL folder)
      break()
    endif()
    set(folder "${parent}")
  endwhile()
endforeach()

list(REMOVE_DUPLICATES created)
list(SORT created)
list(JOIN created "\n" lines)
if(lines)
  file(WRITE "${TCP_FOLDERS_RECORD}" "${lines}\n")
else()
  file(REMOVE "${TCP_FOLDERS_RECORD}")
endif()
