# target_sources(tolka_platform_pulse PRIVATE ...)
