# Window-manager hints for the app's windows.
target_sources(tolka_platform_x11 PRIVATE X11Window.cpp X11Window.h)
