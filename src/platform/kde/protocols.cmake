# SPDX-FileCopyrightText: 2027 The Tolka developers
# SPDX-License-Identifier: GPL-3.0-or-later

# Client code for KWin's fake-input and Plasma window-management protocols,
# generated at build time by wayland-scanner from Debian's
# plasma-wayland-protocols.
find_package(PlasmaWaylandProtocols QUIET)
find_path(TOLKA_PLASMA_PROTOCOLS_DIR fake-input.xml
    HINTS "${PLASMA_WAYLAND_PROTOCOLS_DIR}" /usr/share/plasma-wayland-protocols
    DOC "Folder of the Plasma Wayland protocol files (Debian package plasma-wayland-protocols)")
if(NOT TOLKA_PLASMA_PROTOCOLS_DIR)
    message(FATAL_ERROR "The Plasma protocol files are missing: install plasma-wayland-protocols "
                        "(scripts/install-deps.sh) or set TOLKA_PLASMA_PROTOCOLS_DIR")
endif()

set(_tolka_kde_generated "${CMAKE_CURRENT_BINARY_DIR}/generated")
file(MAKE_DIRECTORY "${_tolka_kde_generated}/platform/kde/protocols")
set(_tolka_kde_sources)
foreach(_protocol fake-input plasma-window-management)
    set(_xml "${TOLKA_PLASMA_PROTOCOLS_DIR}/${_protocol}.xml")
    set(_header "${_tolka_kde_generated}/platform/kde/protocols/${_protocol}-client-protocol.h")
    set(_code "${_tolka_kde_generated}/${_protocol}-protocol.c")
    add_custom_command(OUTPUT "${_header}"
        COMMAND ${WAYLAND_SCANNER} client-header "${_xml}" "${_header}"
        DEPENDS "${_xml}" VERBATIM)
    add_custom_command(OUTPUT "${_code}"
        COMMAND ${WAYLAND_SCANNER} private-code "${_xml}" "${_code}"
        DEPENDS "${_xml}" VERBATIM)
    list(APPEND _tolka_kde_sources "${_code}" "${_header}")
endforeach()

add_library(tolka_kde_protocols OBJECT ${_tolka_kde_sources})
set_property(TARGET tolka_kde_protocols PROPERTY COMPILE_OPTIONS "")
set_property(TARGET tolka_kde_protocols PROPERTY AUTOMOC OFF)
target_link_libraries(tolka_kde_protocols PUBLIC PkgConfig::WaylandClient)
target_include_directories(tolka_kde_protocols PUBLIC "${_tolka_kde_generated}")
target_link_libraries(tolka_platform_kde PUBLIC tolka_kde_protocols)
