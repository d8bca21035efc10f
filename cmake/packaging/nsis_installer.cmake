# Builds the Windows installer from an installed folder (cmake -P):
#   cmake -DKV_BUILD_DIR=<build> -DKV_PROGRAM=<exe> -DKV_STAGE=<folder> -DKV_NSI=<installer.nsi>
#         -DKV_CONFIG=<config.nsh> -DKV_OUTFILE=<setup.exe> [-DMAKENSIS=makensis] -P nsis_installer.cmake
# With KV_BUILD_DIR, the folder is made afresh by `cmake --install` of that build and KV_PROGRAM (the
# program that records the package kind "nsis") replaces the plain program in it; without, the
# folder is taken as it is. Every file of the folder is installed, and only those are uninstalled.
foreach(required KV_STAGE KV_NSI KV_CONFIG KV_OUTFILE)
  if(NOT DEFINED ${required})
    message(FATAL_ERROR "nsis_installer.cmake: ${required} is not set")
  endif()
endforeach()
if(NOT MAKENSIS)
  set(MAKENSIS makensis)
endif()

if(DEFINED KV_BUILD_DIR)
  file(REMOVE_RECURSE "${KV_STAGE}")
  execute_process(COMMAND ${CMAKE_COMMAND} --install "${KV_BUILD_DIR}" --prefix "${KV_STAGE}"
                  OUTPUT_QUIET RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "cmake --install ${KV_BUILD_DIR} failed")
  endif()
  file(COPY_FILE "${KV_PROGRAM}" "${KV_STAGE}/kestravo.exe")
endif()

# The file lists: installing creates each folder and file, uninstalling removes the same files and
# then the folders that are left empty, deepest first.
file(GLOB_RECURSE files LIST_DIRECTORIES false RELATIVE "${KV_STAGE}" "${KV_STAGE}/*")
list(SORT files)
set(install_lines "")
set(uninstall_lines "")
set(folders "")
set(current "-")
foreach(file IN LISTS files)
  get_filename_component(folder "${file}" DIRECTORY)
  string(REPLACE "/" "\\" folder_win "${folder}")
  string(REPLACE "/" "\\" file_win "${file}")
  if(NOT folder STREQUAL current)
    if(folder STREQUAL "")
      string(APPEND install_lines "SetOutPath \"$INSTDIR\"\n")
    else()
      string(APPEND install_lines "SetOutPath \"$INSTDIR\\${folder_win}\"\n")
      list(APPEND folders "${folder_win}")
    endif()
    set(current "${folder}")
  endif()
  string(APPEND install_lines "File \"${KV_STAGE}/${file}\"\n")
  string(APPEND uninstall_lines "Delete \"$INSTDIR\\${file_win}\"\n")
endforeach()
string(APPEND install_lines "SetOutPath \"$INSTDIR\"\n")
list(REMOVE_DUPLICATES folders)
list(SORT folders ORDER DESCENDING)
foreach(folder IN LISTS folders)
  string(APPEND uninstall_lines "RMDir \"$INSTDIR\\${folder}\"\n")
endforeach()
if(NOT files)
  message(FATAL_ERROR "nothing to install in ${KV_STAGE}")
endif()
set(list_file "${KV_OUTFILE}.files.nsh")
file(WRITE "${list_file}" "${install_lines}")
file(WRITE "${list_file}.uninstall" "${uninstall_lines}")

execute_process(COMMAND ${MAKENSIS} -V2 -NOCD "-DKV_CONFIG=${KV_CONFIG}" "-DKV_FILES=${list_file}"
                        "-DKV_OUTFILE=${KV_OUTFILE}" "${KV_NSI}"
                RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "makensis failed (${result})")
endif()
file(REMOVE "${list_file}" "${list_file}.uninstall")
