# SPDX-FileCopyrightText: 2027 The Tolka developers
# SPDX-License-Identifier: GPL-3.0-or-later

# Client code for the protocols beyond the core one, generated at build time
# by wayland-scanner. The wlr protocols and xdg-shell (which layer-shell's
# popups refer to) come from Debian's librust-wayland-protocols-dev; the
# virtual-keyboard protocol is not packaged there, so its XML is kept in
# protocols/.
find_program(WAYLAND_SCANNER wayland-scanner REQUIRED)
file(GLOB _tolka_protocol_crates LIST_DIRECTORIES true /usr/share/cargo/registry/wayland-protocols-0.*)
list(SORT _tolka_protocol_crates COMPARE NATURAL ORDER DESCENDING)
list(GET _tolka_protocol_crates 0 _tolka_protocol_crate)
set(TOLKA_WAYLAND_PROTOCOLS_DIR "${_tolka_protocol_crate}" CACHE PATH
    "Folder of the wayland-protocols crate sources (Debian package librust-wayland-protocols-dev)")
if(NOT EXISTS "${TOLKA_WAYLAND_PROTOCOLS_DIR}/wlr-protocols/unstable/wlr-data-control-unstable-v1.xml")
    message(FATAL_ERROR "The wlr protocol files are missing: install librust-wayland-protocols-dev "
                        "(scripts/install-deps.sh) or set TOLKA_WAYLAND_PROTOCOLS_DIR")
endif()

set(_tolka_protocols
    "${TOLKA_WAYLAND_PROTOCOLS_DIR}/wlr-protocols/unstable/wlr-data-control-unstable-v1.xml"
    "${TOLKA_WAYLAND_PROTOCOLS_DIR}/wlr-protocols/unstable/wlr-layer-shell-unstable-v1.xml"
    "${TOLKA_WAYLAND_PROTOCOLS_DIR}/wlr-protocols/unstable/wlr-foreign-toplevel-management-unstable-v1.xml"
    "${TOLKA_WAYLAND_PROTOCOLS_DIR}/protocols/stable/xdg-shell/xdg-shell.xml"
    "${CMAKE_CURRENT_SOURCE_DIR}/protocols/virtual-keyboard-unstable-v1.xml")

# The generated headers sit beside the folder's own, as
# platform/wayland/protocols/NAME-client-protocol.h.
set(_tolka_generated "${CMAKE_CURRENT_BINARY_DIR}/generated")
set(_tolka_generated_headers "${_tolka_generated}/platform/wayland/protocols")
file(MAKE_DIRECTORY "${_tolka_generated_headers}")
foreach(xml IN LISTS _tolka_protocols)
    get_filename_component(name "${xml}" NAME_WE)
    set(header "${_tolka_generated_headers}/${name}-client-protocol.h")
    set(code "${_tolka_generated}/${name}-protocol.c")
    add_custom_command(OUTPUT "${header}"
        COMMAND ${WAYLAND_SCANNER} client-header "${xml}" "${header}"
        DEPENDS "${xml}" VERBATIM)
    add_custom_command(OUTPUT "${code}"
        COMMAND ${WAYLAND_SCANNER} private-code "${xml}" "${code}"
        DEPENDS "${xml}" VERBATIM)
    list(APPEND _tolka_protocol_headers "${header}")
    list(APPEND _tolka_protocol_code "${code}")
endforeach()

# The generated code is C, in a library of its own so the project's C++
# options stay off it.
enable_language(C)
add_library(tolka_wayland_protocols OBJECT ${_tolka_protocol_code} ${_tolka_protocol_headers})
set_property(TARGET tolka_wayland_protocols PROPERTY COMPILE_OPTIONS "")
set_property(TARGET tolka_wayland_protocols PROPERTY AUTOMOC OFF)
target_link_libraries(tolka_wayland_protocols PUBLIC PkgConfig::WaylandClient)
target_include_directories(tolka_wayland_protocols PUBLIC "${_tolka_generated}")
target_link_libraries(tolka_platform_wayland PUBLIC tolka_wayland_protocols)
