# Each plug-in finds its run-time files in "<plug-in>.resources" beside its
# shared object; the build tree and an installed copy have the same layout.
# The list of files is kept by resources/CMakeLists.txt. The copy is brought
# up to date at every build, so a changed skin or script reaches the build
# tree's plug-ins without anything being relinked.
function(veltrane_add_resources target name)
  get_property(files GLOBAL PROPERTY VELTRANE_RESOURCE_FILES)
  set(dir "${VELTRANE_VST_OUTPUT_DIR}/${name}.resources")
  set(commands COMMAND ${CMAKE_COMMAND} -E make_directory "${dir}")
  foreach(file IN LISTS files)
    list(APPEND commands COMMAND ${CMAKE_COMMAND} -E copy_if_different
         "${PROJECT_SOURCE_DIR}/resources/${file}" "${dir}/${file}")
  endforeach()
  add_custom_target(${target}_resources ALL ${commands} VERBATIM)
  add_dependencies(${target} ${target}_resources)
  install(DIRECTORY "${dir}" DESTINATION ${VELTRANE_VST_DIR})
endfunction()
