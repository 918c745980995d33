# Checks that the brittle bodies of an example script crack as its comments say: the script's
# first `hostPlay` is cut to FRAMES frames, each object of OBJECTS has its tetrahedron flags
# written before and after it, and every one must end with at least MIN_FACES tetrahedron faces
# cracked open (a crack frees one face on each side; bits 0-3 of a tetrahedron's flags mark its
# faces on the surface, as scripts/demo counts them). Any error message fails it too.
# cmake -DZELHOST=<zelhost> -DPLUGIN=<libzelplugin.so> -DSCRIPT=<example.mel> -DOUT=<folder>
#       -DFRAMES=<n> -DOBJECTS=<shape>,<shape> -DMIN_FACES=<n> -P checkCracks.cmake
foreach(var ZELHOST PLUGIN SCRIPT OUT FRAMES OBJECTS MIN_FACES)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "checkCracks: ${var} not given")
  endif()
endforeach()

string(REPLACE "," ";" objects "${OBJECTS}")
file(READ "${SCRIPT}" script)
string(REGEX MATCH "hostPlay -from 1 -to [0-9]+ [^\n]*\n" play "${script}")
if(play STREQUAL "")
  message(FATAL_ERROR "checkCracks: ${SCRIPT} has no hostPlay from frame 1")
endif()
set(before "currentTime 1\n")
set(after "")
foreach(object IN LISTS objects)
  string(APPEND before "hostWriteArray ${object}.outputTetFlags \"${object}-start.flags\"\n")
  string(APPEND after "hostWriteArray ${object}.outputTetFlags \"${object}-end.flags\"\n")
endforeach()
string(REGEX REPLACE "-to [0-9]+ " "-to ${FRAMES} " shortPlay "${play}")
string(REPLACE "${play}" "${before}${shortPlay}${after}" script "${script}")
file(REMOVE_RECURSE "${OUT}")
file(MAKE_DIRECTORY "${OUT}")
file(WRITE "${OUT}/check.mel" "${script}")
get_filename_component(workspace "${SCRIPT}" DIRECTORY)
execute_process(COMMAND "${ZELHOST}" --workspace "${workspace}" -c "loadPlugin \"${PLUGIN}\"" "${OUT}/check.mel"
                WORKING_DIRECTORY "${OUT}" RESULT_VARIABLE rc OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(NOT rc EQUAL 0 OR output MATCHES "// Error:")
  message(FATAL_ERROR "zelhost on ${SCRIPT} exited with ${rc}:\n${output}")
endif()

# Faces on the surface in a flags file: bits 0-3 of each tetrahedron's flags.
function(open_faces file result)
  file(STRINGS "${file}" values)
  set(count 0)
  foreach(v IN LISTS values)
    math(EXPR count "${count} + (${v} & 1) + ((${v} >> 1) & 1) + ((${v} >> 2) & 1) + ((${v} >> 3) & 1)")
  endforeach()
  set(${result} ${count} PARENT_SCOPE)
endfunction()

foreach(object IN LISTS objects)
  open_faces("${OUT}/${object}-start.flags" start)
  open_faces("${OUT}/${object}-end.flags" end)
  math(EXPR cracked "(${end} - ${start}) / 2")
  message(STATUS "${object}: ${cracked} tetrahedron faces cracked open by frame ${FRAMES}")
  if(cracked LESS MIN_FACES)
    message(FATAL_ERROR "${object} cracked ${cracked} faces by frame ${FRAMES}, fewer than ${MIN_FACES}")
  endif()
endforeach()
