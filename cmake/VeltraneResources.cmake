# Each plug-in finds its run-time files in "<plug-in>.resources" beside its
# shared object; the build tree and an installed copy have the same layout.
# The list of files is kept by resources/CMakeLists.txt. The copy is brought
# up to date at every build, so a changed skin or script reaches the build
# tree's plug-ins without anything being relinked. The VST plug-ins keep
# theirs in the VST folders; an LV2 bundle passes its own folder and where
# it is installed.
function(veltrane_add_resources target name)
  get_property(files GLOBAL PROPERTY VELTRANE_RESOURCE_FILES)
  set(output_dir "${VELTRANE_VST_OUTPUT_DIR}")
  set(install_dir "${VELTRANE_VST_DIR}")
  if(ARGC GREATER 3)
    set(output_dir "${ARGV2}")
    set(install_dir "${ARGV3}")
  endif()
  set(dir "${output_dir}/${name}.resources")
  set(commands COMMAND ${CMAKE_COMMAND} -E make_directory "${dir}")
  foreach(file IN LISTS files)
    list(APPEND commands COMMAND ${CMAKE_COMMAND} -E copy_if_different
         "${PROJECT_SOURCE_DIR}/resources/${file}" "${dir}/${file}")
  endforeach()
  add_custom_target(${target}_resources ALL ${commands} VERBATIM)
  add_dependencies(${target} ${target}_resources)
  install(DIRECTORY "${dir}" DESTINATION "${install_dir}")
endfunction()
