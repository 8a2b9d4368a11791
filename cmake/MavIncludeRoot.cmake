# A library's include root: a folder in the build tree holding a link to the library's own source
# folder and nothing else. Headers keep their "<folder>/<Header>.h" names, and a library that
# reaches into a folder it does not link fails to compile instead of building by accident.
# Where libraries share a folder, HEADERS names the ones a library shows; the root then holds
# links to those headers only, so one library does not show another's.
function(mav_include_root target scope prefix)
  cmake_parse_arguments(PARSE_ARGV 3 arg "" "" "HEADERS")
  if(arg_HEADERS)
    set(root ${PROJECT_BINARY_DIR}/include-roots/${target})
    file(REMOVE_RECURSE ${root})
    file(MAKE_DIRECTORY ${root}/${prefix})
    foreach(header ${arg_HEADERS})
      file(CREATE_LINK ${CMAKE_CURRENT_SOURCE_DIR}/${header} ${root}/${prefix}/${header} SYMBOLIC)
    endforeach()
  else()
    string(REPLACE "/" "_" name ${prefix})
    set(root ${PROJECT_BINARY_DIR}/include-roots/${name})
    get_filename_component(parent ${root}/${prefix} DIRECTORY)
    file(MAKE_DIRECTORY ${parent})
    file(CREATE_LINK ${CMAKE_CURRENT_SOURCE_DIR} ${root}/${prefix} SYMBOLIC)
  endif()
  target_include_directories(${target} ${scope} $<BUILD_INTERFACE:${root}>)
endfunction()
