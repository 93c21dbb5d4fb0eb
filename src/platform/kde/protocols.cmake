# Client code for KWin's fake-input protocol, generated at build time by
# wayland-scanner from Debian's plasma-wayland-protocols.
find_package(PlasmaWaylandProtocols QUIET)
find_path(TOLKA_PLASMA_PROTOCOLS_DIR fake-input.xml
    HINTS "${PLASMA_WAYLAND_PROTOCOLS_DIR}" /usr/share/plasma-wayland-protocols
    DOC "Folder of the Plasma Wayland protocol files (Debian package plasma-wayland-protocols)")
if(NOT TOLKA_PLASMA_PROTOCOLS_DIR)
    message(FATAL_ERROR "The Plasma protocol files are missing: install plasma-wayland-protocols "
                        "(scripts/install-deps.sh) or set TOLKA_PLASMA_PROTOCOLS_DIR")
endif()

set(_tolka_kde_generated "${CMAKE_CURRENT_BINARY_DIR}/generated")
set(_tolka_kde_header "${_tolka_kde_generated}/platform/kde/protocols/fake-input-client-protocol.h")
set(_tolka_kde_code "${_tolka_kde_generated}/fake-input-protocol.c")
file(MAKE_DIRECTORY "${_tolka_kde_generated}/platform/kde/protocols")
add_custom_command(OUTPUT "${_tolka_kde_header}"
    COMMAND ${WAYLAND_SCANNER} client-header "${TOLKA_PLASMA_PROTOCOLS_DIR}/fake-input.xml" "${_tolka_kde_header}"
    DEPENDS "${TOLKA_PLASMA_PROTOCOLS_DIR}/fake-input.xml" VERBATIM)
add_custom_command(OUTPUT "${_tolka_kde_code}"
    COMMAND ${WAYLAND_SCANNER} private-code "${TOLKA_PLASMA_PROTOCOLS_DIR}/fake-input.xml" "${_tolka_kde_code}"
    DEPENDS "${TOLKA_PLASMA_PROTOCOLS_DIR}/fake-input.xml" VERBATIM)

add_library(tolka_kde_protocols OBJECT "${_tolka_kde_code}" "${_tolka_kde_header}")
set_property(TARGET tolka_kde_protocols PROPERTY COMPILE_OPTIONS "")
set_property(TARGET tolka_kde_protocols PROPERTY AUTOMOC OFF)
target_link_libraries(tolka_kde_protocols PUBLIC PkgConfig::WaylandClient)
target_include_directories(tolka_kde_protocols PUBLIC "${_tolka_kde_generated}")
target_link_libraries(tolka_platform_kde PUBLIC tolka_kde_protocols)
