# The installed form of the engine: the static libraries, every public
# header (the generated ones too) under include/vexalon, a CMake package
# whose one target Vexalon::Vexalon brings them all, and a pkg-config file.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

# The one target a program links: the dataset components bring every layer
# below them, in order, with the system libraries.
add_library(vexalon INTERFACE)
target_link_libraries(vexalon INTERFACE vxl_components)
target_compile_features(vexalon INTERFACE cxx_std_20)
set_target_properties(vexalon PROPERTIES EXPORT_NAME Vexalon)
add_library(Vexalon::Vexalon ALIAS vexalon)

# Libraries built with a sanitizer need its runtime in every program that
# links them, whatever that program's own flags: the link option travels
# with the lowest library, and so with every target above it.
if(VXL_SANITIZE)
  set(VXL_SANITIZER_LINK_OPTIONS -fsanitize=address,undefined)
elseif(VXL_TSAN)
  set(VXL_SANITIZER_LINK_OPTIONS -fsanitize=thread)
endif()
if(VXL_SANITIZER_LINK_OPTIONS)
  target_link_options(vxl_foundation INTERFACE ${VXL_SANITIZER_LINK_OPTIONS})
endif()

set(VXL_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/Vexalon)
install(TARGETS vxl_foundation vxl_sql vxl_model vxl_local vxl_mixed vxl_remote vxl_components vexalon
        EXPORT VexalonTargets
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
        INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/vexalon)
install(EXPORT VexalonTargets NAMESPACE Vexalon:: DESTINATION ${VXL_INSTALL_CMAKEDIR})
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/VexalonConfig.cmake.in
                              ${CMAKE_CURRENT_BINARY_DIR}/VexalonConfig.cmake
                              INSTALL_DESTINATION ${VXL_INSTALL_CMAKEDIR})
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/VexalonConfigVersion.cmake
                                 COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/VexalonConfig.cmake ${CMAKE_CURRENT_BINARY_DIR}/VexalonConfigVersion.cmake
        DESTINATION ${VXL_INSTALL_CMAKEDIR})

# The headers keep the folders they are included by ("model/vxlcursor.h",
# "components/vexalon.h").
install(DIRECTORY ${PROJECT_SOURCE_DIR}/engine/ ${PROJECT_SOURCE_DIR}/components
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/vexalon FILES_MATCHING PATTERN "*.h")
install(DIRECTORY ${PROJECT_BINARY_DIR}/engine/model/generated/
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/vexalon FILES_MATCHING PATTERN "*.h")

# pkg-config: the prefix is found from the file's own place, so that the
# tree can be installed anywhere (cmake --install --prefix).
file(RELATIVE_PATH VXL_PC_PREFIX_FROM_PCDIR /${CMAKE_INSTALL_LIBDIR}/pkgconfig /)
string(REGEX REPLACE "/$" "" VXL_PC_PREFIX_FROM_PCDIR "${VXL_PC_PREFIX_FROM_PCDIR}")
list(TRANSFORM CMAKE_DL_LIBS PREPEND -l OUTPUT_VARIABLE VXL_PC_DL)
list(JOIN VXL_SANITIZER_LINK_OPTIONS " " VXL_PC_SYSTEM_LIBS)
string(STRIP "${VXL_PC_SYSTEM_LIBS} ${VXL_PC_DL} -pthread" VXL_PC_SYSTEM_LIBS)
configure_file(${CMAKE_CURRENT_LIST_DIR}/vexalon.pc.in ${CMAKE_CURRENT_BINARY_DIR}/vexalon.pc @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/vexalon.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
