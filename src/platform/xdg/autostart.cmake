# Launch at login: the XDG autostart entry.
target_sources(tolka_platform_xdg PRIVATE Autostart.cpp Autostart.h)
