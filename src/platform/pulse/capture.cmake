# Microphone capture: sessions over the PulseAudio client API.
target_sources(tolka_platform_pulse PRIVATE PulseAudioEngine.cpp PulseAudioEngine.h)
