# SPDX-FileCopyrightText: 2027 The Tolka developers
# SPDX-License-Identifier: GPL-3.0-or-later

# Tests of src/platform/x11 (clipboard).
find_package(X11 REQUIRED COMPONENTS Xtst)
add_executable(test_x11_clipboard_owner test_x11_clipboard_owner.cpp)
target_link_libraries(test_x11_clipboard_owner PRIVATE Qt6::Gui X11::X11)

add_library(tolka_x11_clipboard_test_support STATIC test_x11_clipboard_support.cpp test_x11_clipboard_support.h)
target_link_libraries(tolka_x11_clipboard_test_support PUBLIC tolka_test_support Qt6::Gui)
target_include_directories(tolka_x11_clipboard_test_support PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
target_compile_definitions(tolka_x11_clipboard_test_support PUBLIC
    TOLKA_CLIPBOARD_HELPER="$<TARGET_FILE:test_x11_clipboard_owner>")
add_dependencies(tolka_x11_clipboard_test_support test_x11_clipboard_owner)

tolka_add_test(test_x11_clipboard test_x11_clipboard.cpp
    LIBRARIES tolka_platform_x11 tolka_x11_clipboard_test_support X11::X11 X11::Xtst
    LABELS x11 TIMEOUT 240)
tolka_add_test(test_x11_clipboard_cli test_x11_clipboard_cli.cpp
    LIBRARIES tolka_x11_clipboard_test_support
    LABELS x11 cli TIMEOUT 240)
add_dependencies(test_x11_clipboard_cli tolka)
# Real applications under a window manager; each row starts one.
tolka_add_test(test_paste_targets test_paste_targets.cpp
    LIBRARIES tolka_x11_clipboard_test_support X11::X11
    LABELS x11 cli TIMEOUT 300)
add_dependencies(test_paste_targets tolka)
