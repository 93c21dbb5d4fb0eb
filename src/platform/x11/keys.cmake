# target_sources(tolka_platform_x11 PRIVATE ...)
