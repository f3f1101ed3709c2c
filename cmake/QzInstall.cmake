# `cmake --install`: the library with its public header, the media and display libraries and the simulated
# producers side by side in the library folder (the library finds them there through its RUNPATH $ORIGIN),
# a CMake package (find_package(QZFGControl), target QZFGControl::QZFGControl) and a pkg-config file.
# Both descriptions are relocatable: they find the prefix from where they were installed.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(QZ_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/QZFGControl)

install(TARGETS QZFGControl EXPORT QZFGControlTargets
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
        INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(FILES ${CMAKE_SOURCE_DIR}/include/QZFGControl.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(TARGETS Pixmill QzRender LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(TARGETS QzFGProducerGEV QzFGProducerCML QzFGProducerCXP QzFGProducerXoF
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})

install(EXPORT QZFGControlTargets NAMESPACE QZFGControl:: FILE QZFGControlTargets.cmake
        DESTINATION ${QZ_INSTALL_CMAKEDIR})
configure_package_config_file(${CMAKE_SOURCE_DIR}/cmake/QZFGControlConfig.cmake.in
                              ${CMAKE_BINARY_DIR}/QZFGControlConfig.cmake
                              INSTALL_DESTINATION ${QZ_INSTALL_CMAKEDIR})
write_basic_package_version_file(${CMAKE_BINARY_DIR}/QZFGControlConfigVersion.cmake
                                 COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/QZFGControlConfig.cmake ${CMAKE_BINARY_DIR}/QZFGControlConfigVersion.cmake
        DESTINATION ${QZ_INSTALL_CMAKEDIR})

# The prefix relative to the folder of the .pc file, so that an install under any --prefix works.
file(RELATIVE_PATH QZ_PC_TO_PREFIX "/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/")
string(REGEX REPLACE "/$" "" QZ_PC_TO_PREFIX "${QZ_PC_TO_PREFIX}")
configure_file(${CMAKE_SOURCE_DIR}/cmake/QZFGControl.pc.in ${CMAKE_BINARY_DIR}/QZFGControl.pc @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/QZFGControl.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
