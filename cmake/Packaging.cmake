# The Debian packages (cpack -G DEB in the build folder) and what only they carry: the
# pkg-config file, the man page, the bash completion, the tmpfiles.d entry and the maintainer
# scripts.
#   libmavstoragemgr7      Runtime      the platform layer, the application context, the module
#                                       and the component libraries
#   libmavstoragemgr-dev   Development  the headers, the link names, the CMake and pkg-config files
#   mavstorage             Tool         the command-line host with its man page and completion
# Included before the libraries are defined: an install rule that names no component installs
# development files (the public headers), so the rules that install anything else name theirs.
set(CMAKE_INSTALL_DEFAULT_COMPONENT_NAME Development)
set(mav_packaging_dir ${PROJECT_SOURCE_DIR}/packaging)

# pkg-config: the same headers and libraries the CMake package's MavStorageMgr::MavStorageMgr gives.
foreach(dir LIBDIR INCLUDEDIR)
  if(IS_ABSOLUTE "${CMAKE_INSTALL_${dir}}")
    set(mav_pc_${dir} "${CMAKE_INSTALL_${dir}}")
  else()
    set(mav_pc_${dir} "\${prefix}/${CMAKE_INSTALL_${dir}}")
  endif()
endforeach()
configure_file(${mav_packaging_dir}/mavstoragemgr.pc.in ${PROJECT_BINARY_DIR}/mavstoragemgr.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/mavstoragemgr.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig
        COMPONENT Development)

# The man page comes from the tool's own --help and --version.
find_program(MAV_HELP2MAN help2man)
if(MAV_HELP2MAN)
  set(mav_man_page ${PROJECT_BINARY_DIR}/man/mavstorage.1)
  # The machine state root is named so that the tool never looks at this machine's own.
  set(mav_run_tool ${CMAKE_COMMAND} -E env MAV_ROOT=${PROJECT_BINARY_DIR}/man/machine)
  add_custom_command(OUTPUT ${mav_man_page}.gz
    COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/man
    COMMAND ${mav_run_tool} ${CMAKE_COMMAND} -DTOOL=$<TARGET_FILE:mavstorage>
            -DSECTIONS=${mav_packaging_dir}/mavstorage.h2m -DOUTPUT=${mav_man_page}.h2m
            -P ${PROJECT_SOURCE_DIR}/cmake/ManPageCommands.cmake
    COMMAND ${mav_run_tool} ${MAV_HELP2MAN} --no-info --no-discard-stderr
            "--name=show and change the storage of a recorder through its storage manager"
            --include=${mav_man_page}.h2m --output=${mav_man_page} $<TARGET_FILE:mavstorage>
    COMMAND gzip -9nf ${mav_man_page}
    DEPENDS mavstorage ${mav_packaging_dir}/mavstorage.h2m ${PROJECT_SOURCE_DIR}/cmake/ManPageCommands.cmake
    COMMENT "Writing the man page of mavstorage"
    VERBATIM)
  add_custom_target(mavstorage_man ALL DEPENDS ${mav_man_page}.gz)
  install(FILES ${mav_man_page}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT Tool)
else()
  message(STATUS "help2man not found: mavstorage is built without its man page "
                 "(scripts/setup.sh installs help2man)")
endif()

install(FILES ${mav_packaging_dir}/mavstorage-completion.bash
        DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME mavstorage COMPONENT Tool)
# tmpfiles.d lies below the prefix's lib/, never below a multiarch library folder.
install(FILES ${mav_packaging_dir}/mavstorage.tmpfiles
        DESTINATION lib/tmpfiles.d RENAME mavstorage.conf COMPONENT Tool)

set(CPACK_PACKAGE_NAME mavstoragemgr)
set(CPACK_PACKAGE_VENDOR Corvex)
set(MAV_PACKAGE_CONTACT "MVSSuite maintainers <mvssuite@corvex.invalid>" CACHE STRING
    "The Maintainer field of the Debian packages")
set(CPACK_PACKAGE_CONTACT "${MAV_PACKAGE_CONTACT}")
# The packages install where this build installs, so that the paths written into the
# pkg-config and CMake files are the ones in the package.
set(CPACK_PACKAGING_INSTALL_PREFIX "${CMAKE_INSTALL_PREFIX}")
set(CPACK_STRIP_FILES ON)
set(CPACK_COMPONENTS_ALL Runtime Development Tool)
set(CPACK_GENERATOR DEB)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)
# Outside dependencies come from dpkg-shlibdeps; the project's own libraries are found in the
# build tree and depended on as the Runtime package.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${CMAKE_LIBRARY_OUTPUT_DIRECTORY})
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME libmavstoragemgr${PROJECT_VERSION_MAJOR})
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION libs)
# What a package built against these libraries depends on. Only the linked libraries carry a
# soname; the module and the components are loaded by path.
file(GENERATE OUTPUT ${PROJECT_BINARY_DIR}/debian/shlibs CONTENT
"libMavPlatform $<TARGET_PROPERTY:MavPlatform,SOVERSION> ${CPACK_DEBIAN_RUNTIME_PACKAGE_NAME} (>= ${PROJECT_VERSION})
libMavAppContext $<TARGET_PROPERTY:MavAppContext,SOVERSION> ${CPACK_DEBIAN_RUNTIME_PACKAGE_NAME} (>= ${PROJECT_VERSION})
")
set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_EXTRA ${PROJECT_BINARY_DIR}/debian/shlibs)
set(CPACK_DEBIAN_RUNTIME_DESCRIPTION "storage manager of the MVSSuite video recorder: libraries
The storage manager module, the platform layer it runs on and the components of the suite
it loads (settings, video-file database client, server object tracker).")
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME libmavstoragemgr-dev)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEVELOPMENT_DESCRIPTION "storage manager of the MVSSuite video recorder: development files
The public headers, the CMake package (find_package(MavStorageMgr)) and the pkg-config file
(mavstoragemgr) for programs that use the storage manager.")
set(CPACK_DEBIAN_TOOL_PACKAGE_NAME mavstorage)
set(CPACK_DEBIAN_TOOL_PACKAGE_SECTION admin)
set(CPACK_DEBIAN_TOOL_DESCRIPTION "storage manager of the MVSSuite video recorder: command-line host
mavstorage sets up this machine's storage manager, shows and checks its storage locations and
changes its registry and settings layout.")
set(CPACK_DEBIAN_TOOL_PACKAGE_CONTROL_EXTRA
    ${mav_packaging_dir}/debian/postinst ${mav_packaging_dir}/debian/prerm ${mav_packaging_dir}/debian/postrm)

include(CPack)
cpack_add_component(Runtime)
cpack_add_component(Development DEPENDS Runtime)
cpack_add_component(Tool DEPENDS Runtime)
