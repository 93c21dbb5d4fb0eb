# The sound-server probe behind the microphone permission.
target_sources(tolka_platform_pulse PRIVATE PulseProbe.cpp PulseProbe.h)
