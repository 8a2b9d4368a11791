# A library's include root: a folder in the build tree holding a link to the library's own source
# folder and nothing else. Headers keep their "<folder>/<Header>.h" names, and a library that
# reaches into a folder it does not link fails to compile instead of building by accident.
function(mav_include_root target scope prefix)
  string(REPLACE "/" "_" name ${prefix})
  set(root ${PROJECT_BINARY_DIR}/include-roots/${name})
  get_filename_component(parent ${root}/${prefix} DIRECTORY)
  file(MAKE_DIRECTORY ${parent})
  file(CREATE_LINK ${CMAKE_CURRENT_SOURCE_DIR} ${root}/${prefix} SYMBOLIC)
  target_include_directories(${target} ${scope} $<BUILD_INTERFACE:${root}>)
endfunction()
