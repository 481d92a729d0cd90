# The source of a Debian package, with Debian's patches applied, fetched once
# with `apt-get source` (checked against the archive's signed index) into
# .deps/<package>/ and shared by every build tree. setup.sh enables the
# archive's source lists and installs dpkg-dev, which unpacks it.
function(veltrane_debian_source package out_var)
  set(root "${PROJECT_SOURCE_DIR}/.deps/${package}")
  file(GLOB found LIST_DIRECTORIES true "${root}/${package}-*")
  if(NOT found)
    message(STATUS "Fetching the source of Debian's ${package} into ${root}")
    file(MAKE_DIRECTORY "${root}")
    execute_process(COMMAND apt-get source -qq ${package}
                    WORKING_DIRECTORY "${root}"
                    RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
    file(GLOB found LIST_DIRECTORIES true "${root}/${package}-*")
    if(NOT result EQUAL 0 OR NOT found)
      message(FATAL_ERROR
        "Could not fetch the source of Debian's ${package}:\n${output}\n"
        "It needs deb-src lines for the archive and dpkg-dev; ./setup.sh sets both up. "
        "By hand: (cd ${root} && apt-get source ${package})")
    endif()
  endif()
  list(GET found 0 dir)
  set(${out_var} "${dir}" PARENT_SCOPE)
endfunction()
